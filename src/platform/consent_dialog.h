#pragma once
// The question the wake phrase needs answered before it may listen. Linux has
// no system speech permission, so the app asks with a dialog of its own.

#include <functional>
#include <optional>

#include "base/app_handle.h"

namespace merrowin::platform {

// The answer: true for Allow, false for Don't Allow, nothing when the dialog
// was closed (or withdrawn) without either.
using ConsentAnswer = std::function<void(std::optional<bool>)>;

// UI thread only. Shows the question above `parent`, or joins the one already
// showing; `answered` runs once, on the UI thread.
void ask_speech_consent(const std::optional<NativeWindow>& parent, ConsentAnswer answered);

// UI thread only. Takes the question away, if it shows; its waiters hear nothing.
void withdraw_speech_consent();

}  // namespace merrowin::platform
