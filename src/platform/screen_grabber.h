#pragma once
// What screen capture needs of the display server: the displays, the
// top-level windows, the pointer, and raw pixels of an area or a window.
// One grabber is one connection; use it from one thread and drop it when the
// call is done.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace merrowin::platform {

struct DisplayDesc {
  uint32_t id = 0;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool is_main = false;
};

struct WindowDesc {
  uint32_t id = 0;
  uint32_t pid = 0;  // 0 when the window does not say
  std::string app_name;
  std::string title;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool is_on_screen = false;
  bool is_normal_layer = false;  // an ordinary application window, not a dock, panel or desktop
};

struct ScreenPoint {
  double x = 0;
  double y = 0;
};

// Pixels as 4 bytes each in memory order blue, green, red, unused. Valid until
// the next grab on the same grabber or until the grabber is dropped.
struct PixelView {
  const uint8_t* pixels = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  size_t stride = 0;  // bytes per row
};

class ScreenGrabber {
 public:
  virtual ~ScreenGrabber() = default;

  // Displays with the main display first; exactly one is main whenever
  // there are any.
  virtual std::vector<DisplayDesc> displays() = 0;
  // Top-level application windows in the window manager's order.
  virtual std::vector<WindowDesc> windows() = 0;
  virtual std::optional<ScreenPoint> pointer() = 0;

  // An area of the visible screen in points (one pixel per point); parts off
  // the screen come back black.
  virtual Result<PixelView> grab_area(int32_t x, int32_t y, uint32_t width, uint32_t height) = 0;
  // One window's own contents at its own size.
  virtual Result<PixelView> grab_window(uint32_t window_id) = 0;
};

// Connects to the user's display. The error text says why it could not.
Result<std::unique_ptr<ScreenGrabber>> open_screen_grabber();

}  // namespace merrowin::platform
