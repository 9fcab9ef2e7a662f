/*
 * Captures displays and windows as base64-encoded images, lists what can be captured and tests
 * whether grabbing works at all. Each public call opens its own grabber, finds the display or
 * window, then goes through capture_display_scaled or capture_window_scaled, which grab the pixels
 * and pass them to scale_and_encode and encode. The desktop position and size travel beside the
 * pixels as a Frame, so the result describes both the image and the area it shows. Full captures
 * and thumbnails share this path and differ in their EncodeSetting.
 */
#include "desktop/screen.h"

#include <unistd.h>

#include <algorithm>
#include <map>

#include "desktop/capture_displays.h"
#include "desktop/capture_encode.h"
#include "desktop/capture_presets.h"
#include "desktop/capture_scale.h"
#include "desktop/capture_targets.h"
#include "desktop/windows_naming.h"
#include "platform/screen_grabber.h"
#include "platform/window_system.h"

namespace merrowin::desktop::screen {
namespace {

using platform::DisplayDesc;
using platform::ScreenGrabber;
using platform::WindowDesc;

// Put before the platform's error by open_grabber; capture_probe_blocking reports the bare error
// instead.
constexpr const char* kUnavailablePrefix = "ScreenCaptureKit unavailable (grant Screen Recording to Merrowin): ";

// Every call looks at the screen anew: nothing is kept between calls.
Result<std::unique_ptr<ScreenGrabber>> open_grabber() {
  auto grabber = platform::open_screen_grabber();
  if (!grabber.ok()) return fail("{}{}", kUnavailablePrefix, grabber.error());
  return grabber;
}

// The area an image shows, in desktop coordinates. It stays as it is when the pixels are scaled
// down.
struct Frame {
  double x = 0, y = 0, width = 0, height = 0;
};

Result<ScreenshotResult> encode(const platform::PixelView& pixels, const EncodeSetting& setting, const Frame& frame) {
  auto bytes = setting.format == ImageFormat::Png ? encode_png(pixels) : encode_jpeg(pixels, setting.quality);
  if (!bytes.ok()) return fail("screenshot encode failed: {}", bytes.error());
  if (bytes.value().empty()) return fail("screenshot was empty after capture");
  ScreenshotResult result;
  result.data = base64_encode(bytes.value().data(), bytes.value().size());
  result.mime_type = setting.format == ImageFormat::Png ? "image/png" : "image/jpeg";
  // width and height count the pixels sent, the logical fields the desktop area behind them. For a
  // 1920 wide display sent 960 wide, image x 480 is desktop x 480 * 1920 / 960 = 960, plus
  // origin_x.
  result.width = pixels.width;
  result.height = pixels.height;
  result.origin_x = frame.x;
  result.origin_y = frame.y;
  result.logical_width = frame.width;
  result.logical_height = frame.height;
  return result;
}

// The grab is at one pixel per point; a grab that comes back at another size
// (the window changed under us) is scaled to what was asked all the same.
Result<ScreenshotResult> scale_and_encode(const platform::PixelView& grabbed, PixelSize output,
                                          const EncodeSetting& setting, const Frame& frame) {
  if (grabbed.width == output.width && grabbed.height == output.height) return encode(grabbed, setting, frame);
  // Buffer for the scaled pixels; it has to outlive the encode call, since the view being encoded
  // may point into it.
  std::vector<uint8_t> scaled;
  return encode(scale_pixels(grabbed, output.width, output.height, scaled), setting, frame);
}

Result<ScreenshotResult> capture_display_scaled(ScreenGrabber& grabber, const DisplayDesc& display,
                                                const EncodeSetting& setting) {
  // Fractions are cut off and sizes below 1 become 1, so 1365.5 by 0 turns into 1365 by 1. The
  // same full size is grabbed below, and only afterwards reduced to `output`.
  const PixelSize output = scaled_size(PixelSize{uint32_t(std::max(display.width, 1.0)),
                                                 uint32_t(std::max(display.height, 1.0))},
                                       setting.width_limit);
  auto grabbed = grabber.grab_area(int32_t(display.x), int32_t(display.y), uint32_t(std::max(display.width, 1.0)),
                                   uint32_t(std::max(display.height, 1.0)));
  if (!grabbed.ok()) return fail("display capture failed: {}", grabbed.error());
  return scale_and_encode(grabbed.value(), output, setting, Frame{display.x, display.y, display.width, display.height});
}

Result<ScreenshotResult> capture_window_scaled(ScreenGrabber& grabber, const WindowDesc& window,
                                               const EncodeSetting& setting) {
  // The size comes from the window listing, not from the grab, so the image agrees with the Frame
  // even if the window was resized in between.
  const PixelSize output = scaled_size(base_size(window.width, window.height), setting.width_limit);
  auto grabbed = grabber.grab_window(window.id);
  if (!grabbed.ok()) return fail("window capture failed: {}", grabbed.error());
  return scale_and_encode(grabbed.value(), output, setting, Frame{window.x, window.y, window.width, window.height});
}

// Gives a copy of the listed window, or nothing when the id is not in the current listing, for
// example because the window has closed.
std::optional<WindowDesc> find_window(ScreenGrabber& grabber, uint32_t id) {
  for (auto& w : grabber.windows()) {
    if (w.id == id) return w;
  }
  return std::nullopt;
}

// A grab succeeding is what screen permission means on X11: there is no
// separate consent to ask for.
bool can_grab() {
  // Opening a grabber alone does not count: one pixel at the origin is really grabbed, and the &&
  // skips that when opening failed.
  auto grabber = platform::open_screen_grabber();
  return grabber.ok() && grabber.value()->grab_area(0, 0, 1, 1).ok();
}

}  // namespace

bool check_screen_permission() { return can_grab(); }
bool request_screen_permission() { return can_grab(); }

Result<std::vector<CaptureTargetInfo>> list_capture_targets_blocking() {
  auto grabber = MW_TRY(open_grabber());
  auto windows = grabber->windows();
  // The same app names as the app and window listings, so a page can hand a
  // target's name to any other command.
  if (auto system = platform::open_window_system(); system.ok()) {
    // Naming is optional: if either step fails, the grabber's own names stay and the listing still
    // goes ahead.
    if (auto named = windows::named_windows(*system.value()); named.ok()) {
      std::map<uint32_t, std::string> by_window, by_process;
      for (const auto& w : named.value()) {
        // emplace keeps the first entry, so a process with several windows takes its fallback name
        // from the first one listed. Process id 0 stays out, as it would give unrelated windows
        // one name.
        by_window.emplace(w.window.id, w.app_name);
        if (w.window.pid != 0) by_process.emplace(w.window.pid, w.app_name);
      }
      for (auto& w : windows) {
        // An exact window match wins; the process name only serves windows missing from the named
        // listing.
        if (auto it = by_window.find(w.id); it != by_window.end()) w.app_name = it->second;
        else if (auto p = by_process.find(w.pid); w.pid != 0 && p != by_process.end()) w.app_name = p->second;
      }
    }
  }
  return capture_targets(grabber->displays(), windows, uint32_t(getpid()));
}

CaptureProbe capture_probe_blocking() {
  auto grabber = platform::open_screen_grabber();
  // Failure is an answer here rather than an error: the size is 0 by 0 and the last field carries
  // the reason.
  if (!grabber.ok()) return CaptureProbe{false, 0, 0, grabber.error()};
  const auto displays = grabber.value()->displays();
  if (displays.empty()) return CaptureProbe{false, 0, 0, std::string("no capturable displays")};
  // Only the first listed display is measured, with fractions of its size cut off.
  return CaptureProbe{true, uint32_t(displays.front().width), uint32_t(displays.front().height), std::nullopt};
}

Result<ScreenshotResult> capture(CaptureMode mode, std::optional<uint32_t> window_id,
                                 const std::optional<CaptureRegion>& region, CompressionPreset compression) {
  auto grabber = MW_TRY(open_grabber());
  const EncodeSetting setting = preset_setting(compression);
  if (mode == CaptureMode::Window) {
    // Window mode is settled in this branch and does not look at `region`.
    if (!window_id) return fail("window capture requires a window_id");
    auto window = find_window(*grabber, *window_id);
    if (!window) return fail("window {} is not capturable", *window_id);
    return capture_window_scaled(*grabber, *window, setting);
  }
  // The pointer is looked up for the display modes other than FullScreen, as one more input to
  // choose_display.
  const auto pointer = mode == CaptureMode::FullScreen ? std::nullopt : grabber->pointer();
  const DisplayDesc display = MW_TRY(choose_display(grabber->displays(), mode, region, pointer));
  return capture_display_scaled(*grabber, display, setting);
}

Result<ScreenshotResult> capture_target_thumbnail_blocking(const std::string& kind, uint32_t id) {
  auto grabber = MW_TRY(open_grabber());
  if (kind == "window") {
    auto window = find_window(*grabber, id);
    if (!window) return fail("window {} is not capturable", id);
    return capture_window_scaled(*grabber, *window, thumbnail_setting());
  }
  // Any kind other than "window" is looked up as a display id.
  for (const auto& d : grabber->displays()) {
    if (d.id == id) return capture_display_scaled(*grabber, d, thumbnail_setting());
  }
  return fail("display {} not found", id);
}

}  // namespace merrowin::desktop::screen
