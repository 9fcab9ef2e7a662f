#include "desktop/mouse.h"

// Placeholder until this area is built for Linux: every operation answers
// a clear error that names it.

namespace merrowin::desktop::mouse {

Result<void> desk_mouse_move(double x, double y) { (void)x;(void)y; return fail("desk_mouse_move is not available yet"); }
Result<void> mouse_click_blocking(double x, double y, std::optional<MouseButton> button, std::optional<uint32_t> click_count, const std::optional<std::vector<std::string>>& modifiers) { (void)x;(void)y;(void)button;(void)click_count;(void)modifiers; return fail("mouse_click_blocking is not available yet"); }
Result<void> mouse_down_blocking(double x, double y, std::optional<MouseButton> button, const std::optional<std::vector<std::string>>& modifiers) { (void)x;(void)y;(void)button;(void)modifiers; return fail("mouse_down_blocking is not available yet"); }
Result<void> mouse_up_blocking(double x, double y, std::optional<MouseButton> button, const std::optional<std::vector<std::string>>& modifiers) { (void)x;(void)y;(void)button;(void)modifiers; return fail("mouse_up_blocking is not available yet"); }
Result<void> mouse_drag_blocking(double from_x, double from_y, double to_x, double to_y, std::optional<uint64_t> duration_ms) { (void)from_x;(void)from_y;(void)to_x;(void)to_y;(void)duration_ms; return fail("mouse_drag_blocking is not available yet"); }

}  // namespace merrowin::desktop::mouse
