/*
 * Speaks text through one child process at a time: a new utterance first kills the one still being
 * spoken.
 */
#pragma once
// Native speech output.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/app_handle.h"
#include "base/records.h"
#include "base/result.h"
#include "desktop/mod/tts_state.h"

namespace merrowin::desktop::tts {


Result<void> desk_speak(AppHandle& app, TtsState& state, const std::string& text);
void kill_current(TtsState& state);

}  // namespace merrowin::desktop::tts
