/*
 * Builds the picker's list in two passes, displays first and then windows, each in the order
 * given. Displays are all taken, while a window must pass offered.
 */
#include "desktop/capture_targets.h"

#include <algorithm>
#include <cctype>

namespace merrowin::desktop::screen {
namespace {

constexpr double kMinimumWindowSide = 80;
constexpr const char* kProductName = "merrowin";

// Empty text counts as blank, since all_of holds for an empty range.
bool is_blank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
}

// Matches anywhere in the name and in any case, so "Merrowin Helper" counts too.
bool names_us(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name.find(kProductName) != std::string::npos;
}

bool offered(const platform::WindowDesc& w, uint32_t own_pid) {
  // A pid of 0 never counts as our own, even when own_pid is 0; such a window is judged by its app
  // name alone.
  return w.is_on_screen && w.is_normal_layer && w.width >= kMinimumWindowSide && w.height >= kMinimumWindowSide &&
         !is_blank(w.app_name) && !names_us(w.app_name) && (w.pid == 0 || w.pid != own_pid);
}

}  // namespace

std::vector<CaptureTargetInfo> capture_targets(const std::vector<platform::DisplayDesc>& displays,
                                               const std::vector<platform::WindowDesc>& windows,
                                               uint32_t own_pid) {
  std::vector<CaptureTargetInfo> targets;
  for (size_t i = 0; i < displays.size(); ++i) {
    const auto& d = displays[i];
    // Numbered by position from 1, not by id.
    targets.push_back(CaptureTargetInfo{"display", d.id, "Display", "Display " + std::to_string(i + 1), d.x, d.y,
                                        d.width, d.height, d.is_main});
  }
  for (const auto& w : windows) {
    if (!offered(w, own_pid)) continue;
    targets.push_back(CaptureTargetInfo{"window", w.id, w.app_name, is_blank(w.title) ? w.app_name : w.title, w.x,
                                        w.y, w.width, w.height, false});
  }
  return targets;
}

}  // namespace merrowin::desktop::screen
