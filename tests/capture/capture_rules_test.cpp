// The rules of capture that need no screen: sizes, display choice, encoding.

#include <gtest/gtest.h>

#include "desktop/capture_displays.h"
#include "desktop/capture_encode.h"
#include "desktop/capture_presets.h"
#include "desktop/capture_scale.h"

namespace merrowin::desktop::screen {
namespace {

struct SizeCase {
  PixelSize base;
  CompressionPreset preset;
  PixelSize expected;
};

TEST(CaptureRules, OnlyTheWidthIsLimitedAndTheHeightKeepsTheAspect) {
  const SizeCase cases[] = {
      {{3000, 500}, CompressionPreset::Medium, {1280, 213}},
      {{3000, 500}, CompressionPreset::None, {3000, 500}},
      {{3000, 500}, CompressionPreset::Low, {2048, 341}},
      {{3000, 500}, CompressionPreset::High, {800, 133}},
      {{1920, 1080}, CompressionPreset::Medium, {1280, 720}},
      {{1280, 1024}, CompressionPreset::Medium, {1280, 1024}},  // at the limit: as is
      {{800, 4000}, CompressionPreset::High, {800, 4000}},      // tall and narrow keeps its height
      {{5000, 1}, CompressionPreset::High, {800, 1}},           // never below one pixel
      {{3841, 2160}, CompressionPreset::Low, {2048, 1152}},     // 1151.7 rounds up
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scaled_size(c.base, preset_setting(c.preset).width_limit), c.expected)
        << c.base.width << "x" << c.base.height << " " << to_string(c.preset);
  }
}

TEST(CaptureRules, PresetsAndThumbnailsHaveTheirFormatsAndQualities) {
  EXPECT_EQ(preset_setting(CompressionPreset::None).format, ImageFormat::Png);
  EXPECT_EQ(preset_setting(CompressionPreset::Low).quality, 0.85);
  EXPECT_EQ(preset_setting(CompressionPreset::Medium).quality, 0.70);
  EXPECT_EQ(preset_setting(CompressionPreset::High).quality, 0.50);
  EXPECT_EQ(thumbnail_setting().width_limit, 480u);
  EXPECT_EQ(thumbnail_setting().quality, 0.6);
  // 100.5 rounds up to 101, while 0.2 would round to 0 and is raised to one pixel.
  EXPECT_EQ(base_size(100.5, 0.2), (PixelSize{101, 1}));
}

// The main display, 10, comes first in the list but covers x from 1600 to 3200; display 20 covers
// 0 to 1600. A choice made by position therefore differs from one made by the main flag.
const std::vector<platform::DisplayDesc> kTwoDisplays = {
    {10, 1600, 0, 1600, 1200, true},
    {20, 0, 0, 1600, 1200, false},
};

TEST(CaptureRules, RightAndBottomEdgesBelongToTheNextDisplay) {
  struct Case {
    double x, y;
    std::optional<uint32_t> display;
  };
  // Left and top edges are inside, right and bottom edges outside: x = 1600 already belongs to
  // display 10, and x = 3200 to none.
  const Case cases[] = {
      {0, 0, 20}, {1599.9, 1199.9, 20}, {1600, 0, 10}, {3199.9, 10, 10}, {3200, 10, std::nullopt},
      {10, 1200, std::nullopt}, {-0.1, 10, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto found = display_containing(kTwoDisplays, c.x, c.y);
    EXPECT_EQ(found ? std::optional<uint32_t>(found->id) : std::nullopt, c.display) << c.x << "," << c.y;
  }
}

TEST(CaptureRules, DisplayChoiceFollowsRegionThenPointerThenMainDisplay) {
  using M = CaptureMode;
  struct Case {
    M mode;
    std::optional<CaptureRegion> region;
    std::optional<platform::ScreenPoint> pointer;
    uint32_t expected;
  };
  const CaptureRegion on_left{100, 100, 200, 200};
  const CaptureRegion off_screen{-5000, -5000, 10, 10};
  // FullScreen ignores both region and pointer. Region and Display take the display under the
  // region, then the one under the pointer, then the main one. ActiveDisplay ignores the region,
  // and a pointer outside both displays, such as x = -10, falls back to the main one.
  const Case cases[] = {
      {M::FullScreen, on_left, platform::ScreenPoint{10, 10}, 10},
      {M::Region, on_left, platform::ScreenPoint{2000, 10}, 20},
      {M::Display, on_left, platform::ScreenPoint{2000, 10}, 20},
      {M::Region, off_screen, platform::ScreenPoint{10, 10}, 20},
      {M::Region, off_screen, std::nullopt, 10},
      {M::Display, std::nullopt, platform::ScreenPoint{10, 10}, 20},
      {M::ActiveDisplay, on_left, platform::ScreenPoint{2000, 10}, 10},
      {M::ActiveDisplay, std::nullopt, platform::ScreenPoint{10, 10}, 20},
      {M::ActiveDisplay, std::nullopt, platform::ScreenPoint{-10, 10}, 10},
  };
  for (const auto& c : cases) {
    auto chosen = choose_display(kTwoDisplays, c.mode, c.region, c.pointer);
    ASSERT_TRUE(chosen.ok());
    EXPECT_EQ(chosen.value().id, c.expected) << to_string(c.mode);
  }
  // Without a main display the first one is taken; without any, nothing is.
  auto first = choose_display({kTwoDisplays[1]}, M::FullScreen, std::nullopt, std::nullopt);
  EXPECT_EQ(first.value().id, 20u);
  auto none = choose_display({}, M::FullScreen, std::nullopt, std::nullopt);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "no capturable display found");
}

TEST(CaptureRules, Base64IsStandardWithPadding) {
  // The lengths from 0 to 6 cover each padding form twice. The last case has the bits 111110
  // 111111 111110 111111, that is 62, 63, 62, 63, which reach the two symbols outside letters and
  // digits.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "+/+/"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(reinterpret_cast<const uint8_t*>(plain.data()), plain.size()), encoded);
  }
}

TEST(CaptureRules, ScalingAveragesTheCoveredArea) {
  // One row of three grey levels scaled to two: each output covers 1.5 inputs.
  std::vector<uint8_t> source;
  // Pixels take four bytes, so the row of three has a stride of 12.
  for (uint8_t v : {0, 90, 180}) source.insert(source.end(), {v, v, v, 0});
  std::vector<uint8_t> out;
  auto view = scale_pixels(platform::PixelView{source.data(), 3, 1, 12}, 2, 1, out);
  // The first output covers all of 0 and half of 90: (0 + 45) / 1.5 = 30. The second covers the
  // other half of 90 and all of 180: (45 + 180) / 1.5 = 150. Index 4 is the first byte of the
  // second pixel.
  EXPECT_EQ(view.pixels[0], 30);
  EXPECT_EQ(view.pixels[4], 150);

  // A 2x2 checker of black and white becomes one mid grey pixel.
  std::vector<uint8_t> checker = {0, 0, 0, 0, 255, 255, 255, 0, 255, 255, 255, 0, 0, 0, 0, 0};
  view = scale_pixels(platform::PixelView{checker.data(), 2, 2, 8}, 1, 1, out);
  // The exact mean is 127.5, so the tolerance accepts rounding either way.
  EXPECT_NEAR(view.pixels[0], 128, 1);
  EXPECT_NEAR(view.pixels[2], 128, 1);
}

}  // namespace
}  // namespace merrowin::desktop::screen
