#pragma once
// Turning pixels into the encoded, base64 picture a page receives. All in
// memory: nothing touches the disk.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/capture_presets.h"
#include "base/result.h"
#include "platform/screen_grabber.h"

namespace merrowin::desktop::screen {

Result<std::vector<uint8_t>> encode_jpeg(const platform::PixelView& pixels, double quality);
Result<std::vector<uint8_t>> encode_png(const platform::PixelView& pixels);

// Standard alphabet with padding.
std::string base64_encode(const uint8_t* data, size_t size);

}  // namespace merrowin::desktop::screen
