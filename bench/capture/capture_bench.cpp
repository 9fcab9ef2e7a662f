// Screen capture speed on the current X display: the grab alone (shared
// memory against a plain XGetImage), each preset end to end (grab, scale,
// encode, base64) and, for comparison, maim and ImageMagick's import taking
// the same screen. The screen is first painted with a busy picture so the
// encoders have real work.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <vector>

#include "desktop/capture_encode.h"
#include "desktop/capture_scale.h"
#include "desktop/screen.h"
#include "platform/screen_grabber.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef None

// Passed to posix_spawnp so that the tools inherit this process's environment, DISPLAY included.
extern char** environ;

namespace {

using merrowin::desktop::CaptureMode;
using merrowin::desktop::CompressionPreset;

// Gradients with blocks of noise, roughly as hard to compress as a desktop full of text and pictures.
void paint_busy_screen() {
  // The picture is built in client memory, copied into a pixmap on the server and made the
  // background of the root window, where the grabs then find it.
  Display* d = XOpenDisplay(nullptr);
  const int screen = DefaultScreen(d);
  const int width = DisplayWidth(d, screen), height = DisplayHeight(d, screen);
  const Window root = RootWindow(d, screen);
  Pixmap pixmap = XCreatePixmap(d, root, unsigned(width), unsigned(height), unsigned(DefaultDepth(d, screen)));
  // With no data and a stride of 0, Xlib works out bytes_per_line itself from the width, the depth
  // and the 32-bit padding. The buffer can therefore only be allocated afterwards, from that
  // stride.
  XImage* image = XCreateImage(d, DefaultVisual(d, screen), unsigned(DefaultDepth(d, screen)), ZPixmap, 0, nullptr,
                               unsigned(width), unsigned(height), 32, 0);
  image->data = static_cast<char*>(malloc(size_t(image->bytes_per_line) * height));
  // A fixed seed gives the same noise on each run, so the encoded sizes can be compared between
  // runs on a screen of the same size.
  std::mt19937 random(7);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // One 64x48 block in three along either axis is noisy. The block at (0, 0) gives 0 and is
      // noisy, (64, 0) gives 1 and stays smooth, and (128, 48) gives 2 + 1 = 3 and is noisy again.
      const bool noisy = ((x / 64) + (y / 48)) % 3 == 0;
      // The mask keeps the low six bits of each colour channel, so the XOR below leaves the top
      // two bits of the gradient as they were.
      const unsigned noise = noisy ? random() & 0x3f3f3f : 0;
      // Red and green run once across the screen: at a width of 1920, x = 960 gives 127 and x =
      // 1919 gives 254. Blue wraps every 256 pixels along the diagonal.
      const unsigned r = unsigned(x * 255 / width), g = unsigned(y * 255 / height), b = unsigned((x + y) & 0xff);
      XPutPixel(image, x, y, ((r << 16 | g << 8 | b) ^ noise) & 0xffffff);
    }
  }
  GC gc = XCreateGC(d, pixmap, 0, nullptr);
  // In bands: one request of a whole 4K picture is more than Xvfb takes.
  for (int y = 0; y < height; y += 64) {
    // The last band may be shorter: at a height of 1080 it starts at row 1024 and carries 56 rows.
    XPutImage(d, pixmap, gc, image, 0, y, 0, y, unsigned(width), unsigned(std::min(64, height - y)));
  }
  // The server keeps the background as long as the window needs it, so our own handle to the
  // pixmap can be freed below. Setting a background doesn't repaint, hence the XClearWindow.
  XSetWindowBackgroundPixmap(d, root, pixmap);
  XClearWindow(d, root);
  // Waits until the server has handled every request, since the benchmarks look at the screen
  // through connections of their own.
  XSync(d, False);
  XFreeGC(d, gc);
  // Also frees the malloc'ed pixels hung on image->data.
  XDestroyImage(image);
  XFreePixmap(d, pixmap);
  XCloseDisplay(d);
}

// The connection is opened outside the loop, so an iteration covers the request, the transfer of
// the pixels through the X connection and the release of the image.
void BM_PlainXGetImage(benchmark::State& state) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    state.SkipWithError("cannot open the display");
    return;
  }
  const int screen = DefaultScreen(d);
  for (auto _ : state) {
    XImage* image = XGetImage(d, RootWindow(d, screen), 0, 0, unsigned(DisplayWidth(d, screen)),
                              unsigned(DisplayHeight(d, screen)), AllPlanes, ZPixmap);
    if (!image) {
      state.SkipWithError("XGetImage failed");
      break;
    }
    benchmark::DoNotOptimize(image->data);
    // Each XGetImage allocates a whole screen of pixels. Without this the process would grow by
    // one picture per iteration.
    XDestroyImage(image);
  }
  XCloseDisplay(d);
}

// The grabber is opened once and reused, so its set-up stays out of the figure. BM_ConnectAndGrab
// does the same grab with the set-up inside the loop.
void BM_SharedMemoryGrab(benchmark::State& state) {
  auto grabber = std::move(merrowin::platform::open_screen_grabber().value());
  const auto display = grabber->displays().front();
  for (auto _ : state) {
    auto pixels = grabber->grab_area(int32_t(display.x), int32_t(display.y), uint32_t(display.width),
                                     uint32_t(display.height));
    benchmark::DoNotOptimize(pixels.value().pixels);
  }
}

// What every call pays when it connects anew: the connection and a fresh segment.
void BM_ConnectAndGrab(benchmark::State& state) {
  for (auto _ : state) {
    // Local to the iteration, so closing the grabber is timed as well as opening it.
    auto grabber = std::move(merrowin::platform::open_screen_grabber().value());
    const auto display = grabber->displays().front();
    auto pixels = grabber->grab_area(int32_t(display.x), int32_t(display.y), uint32_t(display.width),
                                     uint32_t(display.height));
    benchmark::DoNotOptimize(pixels.value().pixels);
  }
}

void BM_ScaleToMedium(benchmark::State& state) {
  auto grabber = std::move(merrowin::platform::open_screen_grabber().value());
  const auto display = grabber->displays().front();
  auto pixels = grabber->grab_area(0, 0, uint32_t(display.width), uint32_t(display.height)).value();
  std::vector<uint8_t> out;
  // Keeps the aspect ratio at a width of 1280: a 1920x1080 display gives 1080 * 1280 / 1920 = 720.
  const uint32_t height = uint32_t(display.height * 1280 / display.width);
  for (auto _ : state) benchmark::DoNotOptimize(merrowin::desktop::screen::scale_pixels(pixels, 1280, height, out));
}

void BM_JpegOfMedium(benchmark::State& state) {
  auto grabber = std::move(merrowin::platform::open_screen_grabber().value());
  const auto display = grabber->displays().front();
  auto pixels = grabber->grab_area(0, 0, uint32_t(display.width), uint32_t(display.height)).value();
  std::vector<uint8_t> out;
  // Grabbing and scaling happen once, before the loop, so that only the encoder is timed.
  auto scaled = merrowin::desktop::screen::scale_pixels(pixels, 1280, uint32_t(display.height * 1280 / display.width), out);
  for (auto _ : state) benchmark::DoNotOptimize(merrowin::desktop::screen::encode_jpeg(scaled, 0.7));
}

void BM_Capture(benchmark::State& state) {
  // The benchmark's argument is the numeric value of the preset. The registration below passes 0
  // to 3, both included, and the label puts the preset's name beside the number.
  const auto preset = static_cast<CompressionPreset>(state.range(0));
  state.SetLabel(merrowin::desktop::to_string(preset));
  size_t bytes = 0;
  for (auto _ : state) {
    auto shot = merrowin::desktop::screen::capture(CaptureMode::FullScreen, std::nullopt, std::nullopt, preset);
    if (!shot.ok()) {
      state.SkipWithError(shot.error().c_str());
      break;
    }
    bytes = shot.value().data.size();
  }
  // The size of the last shot taken, in base64 characters, which is about 4/3 of the encoded
  // picture: 300000 bytes become 400000 characters.
  state.counters["base64_bytes"] = double(bytes);
}

// `argv` is taken by value because the terminating null that posix_spawnp requires is appended to
// it.
void run_tool(benchmark::State& state, std::vector<const char*> argv) {
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both tools write their picture to standard output. It is discarded here, which also keeps it
  // out of the benchmark's own report.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv.data()), environ) != 0) {
      state.SkipWithError("cannot start the tool");
      break;
    }
    int status = 0;
    // Waiting inside the loop makes an iteration span the tool's whole life, from spawn to exit,
    // and reaps the child before the next one starts.
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
}

void BM_Maim(benchmark::State& state) { run_tool(state, {"maim", "-f", "jpg"}); }
void BM_ImageMagickImport(benchmark::State& state) { run_tool(state, {"import", "-window", "root", "jpg:-"}); }

BENCHMARK(BM_PlainXGetImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SharedMemoryGrab)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConnectAndGrab)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScaleToMedium)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegOfMedium)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Capture)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
// Wall time, because the work is done in a child process and this process's own CPU time would
// show next to none of it.
BENCHMARK(BM_Maim)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImageMagickImport)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  paint_busy_screen();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
