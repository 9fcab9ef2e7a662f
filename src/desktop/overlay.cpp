#include "desktop/overlay.h"

#include <algorithm>
#include <cctype>

#include "platform/window_behaviour.h"

namespace merrowin::desktop::overlay {
namespace {

// The click-through windows the buddy flies in: "overlay" and "overlay-N".
bool is_overlay_label(const std::string& label) {
  if (label == "overlay") return true;
  constexpr std::string_view prefix = "overlay-";
  if (label.size() <= prefix.size() || label.compare(0, prefix.size(), prefix) != 0) return false;
  return std::all_of(label.begin() + prefix.size(), label.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

Result<void> desk_configure_overlay(AppHandle& app, const std::string& label) {
  auto window = app.find_window(label);
  if (!window) return fail("window '{}' not found", echo(label));
  // Only the overlays refuse the keyboard focus: any other window configured
  // this way (the main window by mistake) must stay usable.
  return platform::make_overlay_window(*window, is_overlay_label(label));
}

}  // namespace merrowin::desktop::overlay
