#pragma once
// One plain left click at a screen point, for operations that act on an
// element by its position.

#include <optional>
#include <string>

namespace merrowin::platform {

// Nothing on success, otherwise why the click could not be made.
std::optional<std::string> left_click_at(double x, double y);

}  // namespace merrowin::platform
