/*
 * Maps each compression preset to a width limit, format and quality, and works out picture sizes
 * in whole pixels. Both size functions round through to_pixels, so a side they compute is at least
 * 1.
 */
#include "desktop/capture_presets.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace merrowin::desktop::screen {
namespace {

constexpr EncodeSetting kNone{0, ImageFormat::Png, 0};
constexpr EncodeSetting kLow{2048, ImageFormat::Jpeg, 0.85};
constexpr EncodeSetting kMedium{1280, ImageFormat::Jpeg, 0.70};
constexpr EncodeSetting kHigh{800, ImageFormat::Jpeg, 0.50};
constexpr EncodeSetting kThumbnail{480, ImageFormat::Jpeg, 0.6};

uint32_t to_pixels(double value) {
  const double rounded = std::round(value);  // halves away from zero
  // A very flat target needs the lower bound: 5000 x 3 limited to 800 gives a height of 0.48,
  // which rounds to 0 and is raised to 1.
  const double clamped = std::clamp(rounded, 1.0, double(std::numeric_limits<uint32_t>::max()));
  return uint32_t(clamped);
}

}  // namespace

EncodeSetting preset_setting(CompressionPreset preset) {
  switch (preset) {
    case CompressionPreset::None: return kNone;
    case CompressionPreset::Low: return kLow;
    case CompressionPreset::Medium: return kMedium;
    case CompressionPreset::High: return kHigh;
  }
  // Reached only by a value outside the enumerators.
  return kMedium;
}

EncodeSetting thumbnail_setting() { return kThumbnail; }

PixelSize base_size(double width, double height) { return PixelSize{to_pixels(width), to_pixels(height)}; }

PixelSize scaled_size(PixelSize base, uint32_t width_limit) {
  // Never enlarges, and a base width of 0 returns here before the division. 2560 x 1440 limited to
  // 1280 becomes 1280 x 720.
  if (width_limit == 0 || width_limit >= base.width) return base;
  const double height = double(base.height) * (double(width_limit) / double(base.width));
  return PixelSize{width_limit, to_pixels(height)};
}

}  // namespace merrowin::desktop::screen
