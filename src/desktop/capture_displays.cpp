/*
 * Picks the display to capture by trying the centre of the region, then the pointer, then the main
 * display, then the first in the list. Each step runs only if those before it found nothing, so
 * the call fails only for an empty list.
 */
#include "desktop/capture_displays.h"

namespace merrowin::desktop::screen {

std::optional<platform::DisplayDesc> display_containing(const std::vector<platform::DisplayDesc>& displays,
                                                        double x, double y) {
  for (const auto& d : displays) {
    if (x >= d.x && x < d.x + d.width && y >= d.y && y < d.y + d.height) return d;
  }
  return std::nullopt;
}

Result<platform::DisplayDesc> choose_display(const std::vector<platform::DisplayDesc>& displays, CaptureMode mode,
                                             const std::optional<CaptureRegion>& region,
                                             const std::optional<platform::ScreenPoint>& pointer) {
  std::optional<platform::DisplayDesc> chosen;
  if ((mode == CaptureMode::Region || mode == CaptureMode::Display) && region) {
    // The centre decides for a region across two displays: x 1800 and width 400 give 2000, which
    // lies on a display starting at 1920.
    chosen = display_containing(displays, region->x + region->width * 0.5, region->y + region->height * 0.5);
  }
  const bool follows_pointer =
      mode == CaptureMode::Region || mode == CaptureMode::Display || mode == CaptureMode::ActiveDisplay;
  if (!chosen && follows_pointer && pointer) chosen = display_containing(displays, pointer->x, pointer->y);
  if (chosen) return *chosen;
  for (const auto& d : displays) {
    if (d.is_main) return d;
  }
  if (displays.empty()) return fail("no capturable display found");
  return displays.front();
}

}  // namespace merrowin::desktop::screen
