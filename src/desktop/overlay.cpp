#include "desktop/overlay.h"

#include "platform/window_behaviour.h"

namespace merrowin::desktop::overlay {

Result<void> desk_configure_overlay(AppHandle& app, const std::string& label) {
  auto window = app.find_window(label);
  if (!window) return fail("window '{}' not found", label);
  return platform::make_overlay_window(*window);
}

}  // namespace merrowin::desktop::overlay
