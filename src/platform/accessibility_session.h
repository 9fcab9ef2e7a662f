#pragma once
// Whether this desktop lets us read and operate other applications, and
// switching accessibility on for the session. Safe from any thread; nothing
// here waits on the accessibility thread, so the UI thread may call it.

#include <optional>

#include "platform/accessibility_tree.h"

namespace merrowin::platform {

// Toolkits expose their trees (the session's accessibility switch is on) and
// the accessibility bus answers. Answered from the last check a worker made
// (over one kept connection); a check older than a second is renewed in the
// background, so only the first call of the program waits for the bus.
bool accessibility_enabled();

// Turns the session's accessibility switch on when it is off, then answers
// `accessibility_enabled()`.
bool enable_session_accessibility();

// Nothing when automation can work: an X display opens, it has XTest, the
// session is not Wayland, and the accessibility bus answers.
std::optional<SessionFailure> automation_problem();

// The part of that check synthetic input depends on: an X display opens, it
// has XTest and the session is not Wayland (the accessibility bus plays no
// part in sending keys or clicks).
std::optional<SessionFailure> input_problem();

}  // namespace merrowin::platform
