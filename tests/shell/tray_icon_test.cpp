/*
 * Checks that the tray picture is made from the embedded emblem, and that an emblem which cannot
 * be decoded gives one line on stderr and the window icon instead, or null if that icon is empty
 * too.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <vector>

#include "context/app_context.h"
#include "context/embedded_assets.h"
#include "lib/tray.h"

namespace merrowin {
namespace {

TEST(TrayIcon, TheEmblemDecodes) {
  ::testing::internal::CaptureStderr();
  GdkPixbuf* image = tray_icon_image(context::tray_emblem_png(), context::Icon{});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(image), 44);
  EXPECT_EQ(gdk_pixbuf_get_height(image), 41);
  g_object_unref(image);
}

TEST(TrayIcon, AnEmblemThatDoesNotDecodeFallsBackToTheWindowIcon) {
  // Starts like a PNG but has no image behind it, so the loader has to report an error.
  std::vector<uint8_t> broken = {0x89, 'P', 'N', 'G', 0, 1, 2, 3};
  context::Icon fallback{32, 32, context::default_window_icon_rgba()};
  ::testing::internal::CaptureStderr();
  GdkPixbuf* image = tray_icon_image(broken, fallback);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("[tray] failed to load emblem icon: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(image), 32);
  // The caller owns the returned picture, whichever source it came from, and has to release it.
  g_object_unref(image);

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(tray_icon_image(broken, context::Icon{}), nullptr);
  ::testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace merrowin
