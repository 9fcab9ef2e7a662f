#pragma once
// Synthetic mouse input.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/mod/app_handle.h"
#include "desktop/mod/records.h"
#include "desktop/mod/result.h"

namespace merrowin::desktop::mouse {

Result<void> desk_mouse_move(double x, double y);
Result<void> mouse_click_blocking(double x, double y, std::optional<MouseButton> button, std::optional<uint32_t> click_count, const std::optional<std::vector<std::string>>& modifiers);
Result<void> mouse_down_blocking(double x, double y, std::optional<MouseButton> button, const std::optional<std::vector<std::string>>& modifiers);
Result<void> mouse_up_blocking(double x, double y, std::optional<MouseButton> button, const std::optional<std::vector<std::string>>& modifiers);
Result<void> mouse_drag_blocking(double from_x, double from_y, double to_x, double to_y, std::optional<uint64_t> duration_ms);

}  // namespace merrowin::desktop::mouse
