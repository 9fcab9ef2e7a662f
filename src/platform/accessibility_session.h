#pragma once
// Whether this desktop lets us read and operate other applications, and
// switching accessibility on for the session. Safe from any thread; each call
// makes its own short-lived connections and never waits on the accessibility
// thread, so the UI thread may call it.

#include <optional>

#include "platform/accessibility_tree.h"

namespace merrowin::platform {

// Toolkits expose their trees (the session's accessibility switch is on) and
// the accessibility bus answers.
bool accessibility_enabled();

// Turns the session's accessibility switch on when it is off, then answers
// `accessibility_enabled()`.
bool enable_session_accessibility();

// Nothing when automation can work: an X display opens, it has XTest, the
// session is not Wayland, and the accessibility bus answers.
std::optional<SessionFailure> automation_problem();

}  // namespace merrowin::platform
