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

// The stream's period: about 120 positions a second, moving or not.
inline constexpr std::chrono::milliseconds kStreamPeriod{8};

}  // namespace merrowin::desktop::cursor
