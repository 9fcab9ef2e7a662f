#pragma once
// Downscaling of screen pixels by area averaging (each output pixel is the
// mean of the source area it covers), which keeps text readable where
// nearest-pixel sampling would drop strokes.

#include <cstdint>
#include <vector>

#include "platform/screen_grabber.h"

namespace merrowin::desktop::screen {

// Scales to width x height (each at most the source's); the result has the
// same 4-byte layout with a stride of width * 4 and lives in out.
platform::PixelView scale_pixels(const platform::PixelView& source, uint32_t width, uint32_t height,
                                 std::vector<uint8_t>& out);

}  // namespace merrowin::desktop::screen
