#pragma once
// Which display a capture takes, from the mode, the region and the pointer.

#include <optional>
#include <vector>

#include "base/records.h"
#include "base/result.h"
#include "platform/screen_grabber.h"

namespace merrowin::desktop::screen {

// The first display whose frame holds the point; right and bottom edges belong
// to the next display.
std::optional<platform::DisplayDesc> display_containing(const std::vector<platform::DisplayDesc>& displays,
                                                        double x, double y);

// The display for every mode but "window"; pointer is where the pointer is, when known.
Result<platform::DisplayDesc> choose_display(const std::vector<platform::DisplayDesc>& displays, CaptureMode mode,
                                             const std::optional<CaptureRegion>& region,
                                             const std::optional<platform::ScreenPoint>& pointer);

}  // namespace merrowin::desktop::screen
