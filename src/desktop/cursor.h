#pragma once
// The pointer position and the "cursor-pos" stream.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/app_handle.h"
#include "base/records.h"
#include "base/result.h"

namespace merrowin::desktop::cursor {

Result<void> desk_start_cursor_stream(const AppHandlePtr& app);
Result<CursorPos> desk_cursor_position();

// While the pointer moves, the stream reads it about 120 times a second and emits each new
// position. A resting pointer is emitted again only once per kRestingResend, so that a window
// made since learns where it is: every emit wakes every webview, and at full pace an idle app
// cost a tenth of a core. Between, the stream sleeps until the pointer moves.
inline constexpr std::chrono::milliseconds kStreamPeriod{8};
inline constexpr std::chrono::milliseconds kRestingResend{1000};

}  // namespace merrowin::desktop::cursor
