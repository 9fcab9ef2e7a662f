#pragma once
// What the capture picker offers: every display, then the ordinary windows
// of other programs that are big enough to be worth a picture.

#include <cstdint>
#include <vector>

#include "base/records.h"
#include "platform/screen_grabber.h"

namespace merrowin::desktop::screen {

std::vector<CaptureTargetInfo> capture_targets(const std::vector<platform::DisplayDesc>& displays,
                                               const std::vector<platform::WindowDesc>& windows,
                                               uint32_t own_pid);

}  // namespace merrowin::desktop::screen
