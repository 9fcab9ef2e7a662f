#pragma once
// How big and in which format each kind of screenshot is made.

#include <cstdint>

#include "base/records.h"

namespace merrowin::desktop::screen {

enum class ImageFormat { Png, Jpeg };

struct EncodeSetting {
  uint32_t width_limit = 0;  // 0: no limit
  ImageFormat format = ImageFormat::Jpeg;
  double quality = 0;        // 0..1, JPEG only
};

struct PixelSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const PixelSize&) const = default;
};

EncodeSetting preset_setting(CompressionPreset preset);
EncodeSetting thumbnail_setting();

// The output size of a target whose base size is given (one pixel per point):
// only the width is limited, the height follows the aspect.
PixelSize scaled_size(PixelSize base, uint32_t width_limit);

// One pixel per point, rounded half away from zero, at least 1.
PixelSize base_size(double width, double height);

}  // namespace merrowin::desktop::screen
