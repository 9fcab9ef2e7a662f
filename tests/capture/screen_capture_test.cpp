// Screen capture against a real X server: a private Xvfb of 3200x1200 split
// into two monitors (the right one is the main display), painted fixture
// windows of other processes, and one GTK window of this process.

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <span>
#include <sstream>

#include "decoded_image.h"
#include "desktop/screen.h"
#include "private_desktop.h"

// X11 last: its macros (None among them) would rewrite names above.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#undef None

namespace merrowin::desktop::screen {
namespace {

using merrowin::testing::Child;
using merrowin::testing::decode;
using merrowin::testing::DecodedImage;
using merrowin::testing::PrivateDesktop;
using merrowin::testing::wait_until;

// A window painted by a child process, with the id and geometry that the child reported once it
// was up. The map windows_ owns these, so erasing an entry also lets go of its process.
struct FixtureWindow {
  Child process;
  uint32_t id = 0;
  int x = 0, y = 0;
  int width = 0, height = 0;
};

constexpr int kTolerance = 40;  // JPEG at the lowest quality still keeps flat colours this close

const std::array<int, 3> kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kYellow{255, 255, 0};

// Compares one pixel channel by channel. The coordinates are truncated to whole pixels, so callers
// may pass fractions of a size: a quarter of 213 rows is 53.25, which reads row 53. They must lie
// inside the image, and callers check its size before coming here.
void expect_colour(const DecodedImage& image, double x, double y, std::array<int, 3> expected, const std::string& what) {
  const auto got = image.at(uint32_t(x), uint32_t(y));
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(got[c], expected[c], kTolerance) << what << " at " << x << "," << y;
  }
}

// The output size and type that one compression preset must give; the window test and the display
// test each fill in their own numbers.
struct PresetCase {
  CompressionPreset preset;
  uint32_t width, height;
  const char* mime;
};

// The desktop, its monitors and its windows are set up once and shared by the whole suite through
// static members. A test that changes any of it must put it back before it can return, since later
// tests rely on the same layout.
class ScreenCapture : public ::testing::Test {
 protected:
  // The order matters. The desktop comes first because it sets DISPLAY for everything after it,
  // the monitors are split before openbox starts, and the windows open only once openbox manages
  // them.
  static void SetUpTestSuite() {
    desktop_ = std::make_unique<PrivateDesktop>("3200x1200", [] {
      // Monitors live as long as the connection that made them, so this one stays open.
      control_ = XOpenDisplay(nullptr);
      add_monitors();
    });
    // Spans x 100 to 3100 when placed as asked, so its middle falls on x = 1600, the border
    // between the monitors. The left display then shows only the red and blue quadrants and the
    // right one only green and yellow.
    spawn("wide", "QuadrantWindow", "3000x500+100+650");
    // The next four sit around the 80 point minimum: too small both ways, one short in width, one
    // short in height, and exactly at the limit.
    spawn("tiny", "QuadrantWindow", "60x60+50+40");
    spawn("narrow", "QuadrantWindow", "79x200+200+40");
    spawn("short", "QuadrantWindow", "200x79+350+40");
    spawn("square", "QuadrantWindow", "80x80+600+40");
    spawn("ours", "MerrowinHelper", "200x200+800+40");
    spawn(" ", "BlankTitle", "200x200+1100+40");
    spawn("edge", "QuadrantWindow", "400x200+3100+300");  // its right half is off the screen
    open_own_window();
  }

  // The server goes last because the GTK window, the fixture processes and control_ are all its
  // clients. Without a GTK window there is nothing to destroy, hence the check.
  static void TearDownTestSuite() {
    if (own_window_) gtk_widget_destroy(own_window_);
    windows_.clear();
    XCloseDisplay(control_);
    desktop_.reset();
  }

  // Splits the 3200x1200 screen into two 1600x1200 monitors side by side. The right one is flagged
  // primary although it is made second and lies further right, so neither creation order nor
  // position can pass for the primary flag in the tests.
  static void add_monitors() {
    const Window root = DefaultRootWindow(control_);
    XRRScreenResources* resources = XRRGetScreenResources(control_, root);
    // The left monitor takes over the server's own output, so the automatic
    // whole-screen monitor goes away.
    XRRMonitorInfo* left = XRRAllocateMonitor(control_, 1);
    *left = XRRMonitorInfo{XInternAtom(control_, "capture-left", False), False, False, 1, 0, 0, 1600, 1200, 400, 300,
                           left->outputs};
    // The assignment above carries over the outputs pointer that XRRAllocateMonitor set up, so
    // there is room here for the one output announced by its count of 1.
    left->outputs[0] = resources->outputs[0];
    XRRSetMonitor(control_, root, left);
    // Allocated with no outputs: the server's only output used here already belongs to the left
    // monitor, and this one is just a named area of the screen.
    XRRMonitorInfo* right = XRRAllocateMonitor(control_, 0);
    *right = XRRMonitorInfo{XInternAtom(control_, "capture-right", False), True, False, 0, 1600, 0, 1600, 1200, 400,
                            300, right->outputs};
    XRRSetMonitor(control_, root, right);
    // Waits until the server has handled both requests, so the window manager started next finds
    // the final layout.
    XSync(control_, False);
    // The atom of a monitor's name doubles as the display id that the capture code reports, which
    // lets the tests tell the two displays apart.
    left_id_ = uint32_t(left->name);
    right_id_ = uint32_t(right->name);
    XFree(left);
    XFree(right);
    XRRFreeScreenResources(resources);
  }

  // Sets whether the right monitor is the primary one.
  static void set_right_primary(bool primary) {
    // Replacing a monitor keeps its primary flag: take it away first.
    XRRDeleteMonitor(control_, DefaultRootWindow(control_), Atom(right_id_));
    // Rebuilt under the same name and with the same geometry as in add_monitors, so right_id_
    // stays valid and only the primary flag differs. The two places must be kept in step.
    XRRMonitorInfo* right = XRRAllocateMonitor(control_, 0);
    *right = XRRMonitorInfo{Atom(right_id_), primary, False, 0, 1600, 0, 1600, 1200, 400, 300, right->outputs};
    XRRSetMonitor(control_, DefaultRootWindow(control_), right);
    XSync(control_, False);
    XFree(right);
  }

  // Starts a fixture window and files it under its title, so titles must be unique. The child
  // answers with one line holding the word ready, the window id, x, y, width and height.
  static void spawn(const std::string& title, const std::string& app_class, const std::string& geometry) {
    FixtureWindow w{Child({QUADRANT_WINDOW, "--title", title, "--class", app_class, "--geometry", geometry}, true)};
    // The reported geometry is kept rather than the requested one, because the window manager has
    // the last word on placement. Tests compare captures with these numbers.
    std::istringstream ready(w.process.read_line());
    std::string word;
    ready >> word >> w.id >> w.x >> w.y >> w.width >> w.height;
    // An empty or different line fails here and the window is not stored, so a later window() call
    // for that title throws.
    ASSERT_EQ(word, "ready") << title;
    windows_[title] = std::move(w);
  }

  // Opens a window well over the minimum size and fully on the main display. Nothing but its
  // belonging to this process is then left as a reason for the target list to skip it.
  static void open_own_window() {
    gtk_init(nullptr, nullptr);
    own_window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(own_window_), "capture-own-window");
    gtk_window_set_default_size(GTK_WINDOW(own_window_), 300, 300);
    gtk_window_move(GTK_WINDOW(own_window_), 1800, 40);
    gtk_widget_show_all(own_window_);
    // No GTK main loop runs here, so the wait itself handles pending events. It also insists on
    // the window being in the window manager's client list: before that, its absence from the
    // capture targets would prove nothing.
    ASSERT_TRUE(wait_until(
        [] {
          while (gtk_events_pending()) gtk_main_iteration();
          GdkWindow* gdk = gtk_widget_get_window(own_window_);
          return gdk && gdk_window_is_viewable(gdk) && client_listed(gdk_x11_window_get_xid(gdk));
        },
        std::chrono::seconds(5)));
  }

  // Tells whether the window manager lists the window among its clients. A missing property leaves
  // data null and the count zero, which gives false.
  static bool client_listed(unsigned long id) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(control_, DefaultRootWindow(control_), XInternAtom(control_, "_NET_CLIENT_LIST", False), 0,
                       4096, False, AnyPropertyType, &type, &format, &count, &after, &data);
    bool found = false;
    // Xlib hands out 32-bit property items as an array of unsigned long, even where a long has 64
    // bits, so the data must be stepped through at that width.
    for (unsigned long i = 0; data && i < count; ++i) found |= reinterpret_cast<unsigned long*>(data)[i] == id;
    if (data) XFree(data);
    return found;
  }

  // With no source window and the root as destination, x and y are absolute screen positions. The
  // sync makes sure that the pointer has arrived before the next capture asks for it.
  static void move_pointer(int x, int y) {
    XWarpPointer(control_, 0, DefaultRootWindow(control_), 0, 0, 0, 0, x, y);
    XSync(control_, False);
  }

  // Throws for a title that was never stored, so a test cannot go on with an empty window.
  static const FixtureWindow& window(const std::string& title) { return windows_.at(title); }

  static inline std::unique_ptr<PrivateDesktop> desktop_;
  static inline Display* control_ = nullptr;
  static inline std::map<std::string, FixtureWindow> windows_;
  static inline GtkWidget* own_window_ = nullptr;
  static inline uint32_t left_id_ = 0, right_id_ = 0;
};

// The main display must come first although it is the right-hand one, and titles are numbered in
// list order, so the left monitor becomes Display 2.
TEST_F(ScreenCapture, TargetsAreDisplaysMainFirstThenOtherProgramsBigWindows) {
  auto targets = list_capture_targets_blocking();
  ASSERT_TRUE(targets.ok()) << targets.error();
  const auto& list = targets.value();
  // Stops the test before list[0] and list[1] are read from a shorter list.
  ASSERT_GE(list.size(), 2u);
  EXPECT_EQ(list[0].kind, "display");
  EXPECT_EQ(list[0].id, right_id_);
  EXPECT_EQ(list[0].app_name, "Display");
  EXPECT_EQ(list[0].title, "Display 1");
  EXPECT_TRUE(list[0].is_main);
  EXPECT_EQ(list[0].x, 1600);
  EXPECT_EQ(list[0].width, 1600);
  EXPECT_EQ(list[0].height, 1200);
  EXPECT_EQ(list[1].id, left_id_);
  EXPECT_EQ(list[1].title, "Display 2");
  EXPECT_FALSE(list[1].is_main);
  EXPECT_EQ(list[1].x, 0);

  struct Case {
    std::string fixture;
    bool listed;
    std::string title;
  };
  const Case cases[] = {
      {"wide", true, "wide"},          {"square", true, "square"},  // 80 points is enough
      {"tiny", false, ""},             {"narrow", false, ""},       // 79 wide
      {"short", false, ""},                                         // 79 high
      {"ours", false, ""},                                          // its app name holds the product's
      {" ", true, "BlankTitle"},                                    // blank title: the app name stands in
  };
  for (const auto& c : cases) {
    const auto& w = window(c.fixture);
    // Looked up by id, since the title may be replaced by the app name and so cannot identify the
    // window.
    auto it = std::find_if(list.begin(), list.end(), [&](const CaptureTargetInfo& t) { return t.id == w.id; });
    ASSERT_EQ(it != list.end(), c.listed) << "'" << c.fixture << "'";
    if (!c.listed) continue;
    EXPECT_EQ(it->kind, "window");
    EXPECT_EQ(it->app_name, c.fixture == " " ? "BlankTitle" : "QuadrantWindow");
    EXPECT_EQ(it->title, c.title);
    EXPECT_EQ(it->x, w.x);
    EXPECT_EQ(it->y, w.y);
    EXPECT_EQ(it->width, w.width);
    EXPECT_EQ(it->height, w.height);
    EXPECT_FALSE(it->is_main);
    // The two displays hold positions 0 and 1, so the first window can be at 2 at the earliest.
    EXPECT_GT(it - list.begin(), 1) << "windows come after the displays";
  }
  // This process's own window is never offered.
  const unsigned long own = gdk_x11_window_get_xid(gtk_widget_get_window(own_window_));
  // Checked by id and again by title, so that an entry carrying the same window under another id
  // would also be noticed.
  EXPECT_TRUE(std::none_of(list.begin(), list.end(), [&](const auto& t) { return t.id == own; }));
  EXPECT_TRUE(std::none_of(list.begin(), list.end(), [](const auto& t) { return t.title == "capture-own-window"; }));
}

TEST_F(ScreenCapture, WindowCaptureAtEachPresetKeepsAspectOriginAndColours) {
  const auto& w = window("wide");
  // Widths are capped per preset and the height follows with its fraction dropped: 500 * 2048 /
  // 3000 is 341.3 and gives 341, 500 * 1280 / 3000 gives 213, and 500 * 800 / 3000 gives 133.
  const PresetCase cases[] = {
      {CompressionPreset::None, 3000, 500, "image/png"},
      {CompressionPreset::Low, 2048, 341, "image/jpeg"},
      {CompressionPreset::Medium, 1280, 213, "image/jpeg"},
      {CompressionPreset::High, 800, 133, "image/jpeg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_string(c.preset));
    auto shot = capture(CaptureMode::Window, w.id, std::nullopt, c.preset);
    ASSERT_TRUE(shot.ok()) << shot.error();
    const auto& s = shot.value();
    EXPECT_EQ(s.mime_type, c.mime);
    EXPECT_EQ(s.width, c.width);
    EXPECT_EQ(s.height, c.height);
    EXPECT_EQ(s.origin_x, w.x);
    EXPECT_EQ(s.origin_y, w.y);
    // The logical size stays in screen points whatever the preset, since it is what maps pixels of
    // a shrunken image back to the screen.
    EXPECT_EQ(s.logical_width, 3000);
    EXPECT_EQ(s.logical_height, 500);
    const DecodedImage image = decode(s);
    ASSERT_EQ(image.width, c.width);
    ASSERT_EQ(image.height, c.height);
    // Samples the middle of each quadrant, far from the borders where scaling and JPEG mix
    // neighbouring colours.
    expect_colour(image, c.width * 0.25, c.height * 0.25, kRed, "top left");
    expect_colour(image, c.width * 0.75, c.height * 0.25, kGreen, "top right");
    expect_colour(image, c.width * 0.25, c.height * 0.75, kBlue, "bottom left");
    expect_colour(image, c.width * 0.75, c.height * 0.75, kYellow, "bottom right");
  }
}

// PNG without scaling loses nothing, so the corners are compared without tolerance. They also show
// that the image starts and ends at the painted area, with no window frame around it.
TEST_F(ScreenCapture, UnscaledPngIsExact) {
  const auto& w = window("square");
  auto shot = capture(CaptureMode::Window, w.id, std::nullopt, CompressionPreset::None);
  ASSERT_TRUE(shot.ok()) << shot.error();
  const DecodedImage image = decode(shot.value());
  ASSERT_EQ(image.width, 80u);
  EXPECT_EQ(image.at(0, 0), kRed);
  EXPECT_EQ(image.at(79, 0), kGreen);
  EXPECT_EQ(image.at(0, 79), kBlue);
  EXPECT_EQ(image.at(79, 79), kYellow);
}

TEST_F(ScreenCapture, AWindowPartlyOffTheScreenKeepsItsSizeWithTheHiddenPartBlack) {
  const auto& w = window("edge");
  // The number of window columns left of the screen's edge: a window at x = 3100 has 100, so
  // columns 0 to 99 are painted and 100 to 399 must be black.
  const uint32_t visible = uint32_t(3200 - w.x);
  ASSERT_GT(visible, 0u);
  // Below 200 the cut runs through the left half, which is why only red and blue are expected. A
  // window wholly beyond the edge would wrap to a huge unsigned number and stop here too.
  ASSERT_LT(visible, 200u) << "the window manager left it hanging off the right edge";
  auto shot = capture(CaptureMode::Window, w.id, std::nullopt, CompressionPreset::None);
  ASSERT_TRUE(shot.ok()) << shot.error();
  EXPECT_EQ(shot.value().origin_x, w.x);
  const DecodedImage image = decode(shot.value());
  ASSERT_EQ(image.width, 400u);
  ASSERT_EQ(image.height, 200u);
  const std::array<int, 3> kBlack{0, 0, 0};
  EXPECT_EQ(image.at(0, 0), kRed);
  EXPECT_EQ(image.at(visible - 1, 199), kBlue);
  EXPECT_EQ(image.at(visible, 0), kBlack);
  EXPECT_EQ(image.at(399, 199), kBlack);
}

TEST_F(ScreenCapture, WithoutAPrimaryMonitorOneDisplayIsStillTheMainOne) {
  set_right_primary(false);
  auto targets = list_capture_targets_blocking();
  auto shot = capture(CaptureMode::FullScreen, std::nullopt, std::nullopt, CompressionPreset::High);
  // Restored before the first ASSERT, because a failing one leaves the test at once and the
  // following tests need the primary monitor back.
  set_right_primary(true);
  ASSERT_TRUE(targets.ok()) << targets.error();
  ASSERT_TRUE(shot.ok()) << shot.error();
  std::vector<CaptureTargetInfo> mains;
  for (const auto& t : targets.value()) {
    if (t.kind == "display" && t.is_main) mains.push_back(t);
  }
  // Which monitor is promoted is left open; what counts is that exactly one is, and that full
  // screen capture picks the same one.
  ASSERT_EQ(mains.size(), 1u);
  EXPECT_EQ(mains[0].title, "Display 1");
  EXPECT_EQ(shot.value().origin_x, mains[0].x) << "full screen takes the main display";
}

TEST_F(ScreenCapture, ModesChooseTheDisplayByRegionPointerAndMainDisplay) {
  struct Case {
    const char* name;
    CaptureMode mode;
    std::optional<CaptureRegion> region;
    int pointer_x;
    double origin_x;
  };
  // The pointer is mostly put on the display that the other rule would not choose, so that the
  // deciding rule shows. A display holds its left and top edge but not its right and bottom: 1599
  // + 2 / 2 = 1600 belongs to the right one, while 1199 + 2 / 2 = 1200 is below both, and the
  // pointer decides.
  const Case cases[] = {
      {"full screen is the main display", CaptureMode::FullScreen, std::nullopt, 100, 1600},
      {"active display follows the pointer", CaptureMode::ActiveDisplay, std::nullopt, 100, 0},
      {"active display on the right", CaptureMode::ActiveDisplay, std::nullopt, 2000, 1600},
      {"display without region follows the pointer", CaptureMode::Display, std::nullopt, 100, 0},
      {"display holds the region's centre", CaptureMode::Display, CaptureRegion{100, 100, 200, 200}, 2000, 0},
      {"region never crops", CaptureMode::Region, CaptureRegion{100, 100, 200, 200}, 2000, 0},
      {"a centre on the edge is the next display's", CaptureMode::Region, CaptureRegion{1599, 10, 2, 2}, 100, 1600},
      {"a centre on the bottom edge is on no display", CaptureMode::Region, CaptureRegion{10, 1199, 2, 2}, 2000, 1600},
      {"a region off every display falls to the pointer", CaptureMode::Region, CaptureRegion{-5000, 0, 10, 10}, 100, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    move_pointer(c.pointer_x, 500);
    auto shot = capture(c.mode, std::nullopt, c.region, CompressionPreset::High);
    ASSERT_TRUE(shot.ok()) << shot.error();
    EXPECT_EQ(shot.value().origin_x, c.origin_x);
    EXPECT_EQ(shot.value().origin_y, 0);
    EXPECT_EQ(shot.value().logical_width, 1600);
    EXPECT_EQ(shot.value().logical_height, 1200);
    // The whole display halved from 1600x1200, even in the cases with a 200x200 region.
    EXPECT_EQ(shot.value().width, 800u);
    EXPECT_EQ(shot.value().height, 600u);
  }
}

TEST_F(ScreenCapture, DisplayCaptureAtEachPresetMapsPixelsBackToPoints) {
  const auto& w = window("wide");
  const PresetCase cases[] = {
      {CompressionPreset::None, 1600, 1200, "image/png"},
      {CompressionPreset::Low, 1600, 1200, "image/jpeg"},  // narrower than the limit: as is
      {CompressionPreset::Medium, 1280, 960, "image/jpeg"},
      {CompressionPreset::High, 800, 600, "image/jpeg"},
  };
  // Points on the screen and the colour each must show, on either display.
  struct Probe {
    double x, y;
    std::array<int, 3> colour;
  };
  // Centres of the wide window's quadrants. At x = 100 these are 850 on the left display and 2350
  // on the right one.
  const Probe on_left[] = {{w.x + 750.0, w.y + 125.0, kRed}, {w.x + 750.0, w.y + 375.0, kBlue}};
  const Probe on_right[] = {{w.x + 2250.0, w.y + 125.0, kGreen}, {w.x + 2250.0, w.y + 375.0, kYellow}};
  for (const auto& c : cases) {
    SCOPED_TRACE(to_string(c.preset));
    for (bool left : {true, false}) {
      // The left display is reached through a region centred on 50,50 and the right one through
      // being the main display, so the pointer has no say.
      auto shot = left ? capture(CaptureMode::Display, std::nullopt, CaptureRegion{0, 0, 100, 100}, c.preset)
                       : capture(CaptureMode::FullScreen, std::nullopt, std::nullopt, c.preset);
      ASSERT_TRUE(shot.ok()) << shot.error();
      const auto& s = shot.value();
      EXPECT_EQ(s.mime_type, c.mime);
      EXPECT_EQ(s.width, c.width);
      EXPECT_EQ(s.height, c.height);
      const DecodedImage image = decode(s);
      for (const auto& p : left ? std::span(on_left) : std::span(on_right)) {
        // Goes from screen points to image pixels. On the right display at the High preset, x =
        // 2350 becomes (2350 - 1600) * 800 / 1600 = 375.
        const double px = (p.x - s.origin_x) * s.width / s.logical_width;
        const double py = (p.y - s.origin_y) * s.height / s.logical_height;
        expect_colour(image, px, py, p.colour, left ? "left display" : "main display");
      }
    }
  }
}

// A missing id and an id outside the list are separate errors, and the second one names the id.
TEST_F(ScreenCapture, WindowModeNeedsAListedWindow) {
  auto without_id = capture(CaptureMode::Window, std::nullopt, std::nullopt, CompressionPreset::Medium);
  ASSERT_FALSE(without_id.ok());
  EXPECT_EQ(without_id.error(), "window capture requires a window_id");
  auto unknown = capture(CaptureMode::Window, 12345u, std::nullopt, CompressionPreset::Medium);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "window 12345 is not capturable");
}

TEST_F(ScreenCapture, ThumbnailsAre480WideAndLookUpDisplaysForAnyOtherKind) {
  struct Case {
    std::string kind;
    uint32_t id;
    uint32_t width, height;
    double origin_x;
    std::string error;
  };
  const auto& wide = window("wide");
  // Only the exact word "window" looks up windows; "Window" searches the displays and so fails
  // with a window's id. Heights follow from the width of 480: 500 * 480 / 3000 = 80 and 1200 * 480
  // / 1600 = 360.
  const Case cases[] = {
      {"window", wide.id, 480, 80, double(wide.x), ""},
      {"display", right_id_, 480, 360, 1600, ""},
      {"screen", left_id_, 480, 360, 0, ""},
      {"Window", left_id_, 480, 360, 0, ""},
      {"display", 7, 0, 0, 0, "display 7 not found"},
      {"Window", wide.id, 0, 0, 0, fmt::format("display {} not found", wide.id)},
      {"window", 12345, 0, 0, 0, "window 12345 is not capturable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind + " " + std::to_string(c.id));
    auto shot = capture_target_thumbnail_blocking(c.kind, c.id);
    if (!c.error.empty()) {
      ASSERT_FALSE(shot.ok());
      EXPECT_EQ(shot.error(), c.error);
      continue;
    }
    ASSERT_TRUE(shot.ok()) << shot.error();
    EXPECT_EQ(shot.value().mime_type, "image/jpeg");
    EXPECT_EQ(shot.value().width, c.width);
    EXPECT_EQ(shot.value().height, c.height);
    EXPECT_EQ(shot.value().origin_x, c.origin_x);
    EXPECT_EQ(decode(shot.value()).width, c.width);
  }
}

TEST_F(ScreenCapture, WithoutADisplayServerEveryCallSaysWhy) {
  // Copied into a string because the pointer from getenv may not survive the setenv that follows.
  const std::string display = getenv("DISPLAY");
  setenv("DISPLAY", ":4999", 1);
  const std::string detail = "cannot open X display \":4999\"";
  const std::string unavailable = "ScreenCaptureKit unavailable (grant Screen Recording to Merrowin): " + detail;
  auto targets = list_capture_targets_blocking();
  auto shot = capture(CaptureMode::Window, std::nullopt, std::nullopt, CompressionPreset::Medium);
  auto thumbnail = capture_target_thumbnail_blocking("display", left_id_);
  const CaptureProbe probe = capture_probe_blocking();
  const bool checked = check_screen_permission(), requested = request_screen_permission();
  // The results are collected first and checked only after DISPLAY is back, so a failing ASSERT
  // cannot leave the rest of the suite pointing at a server that is not there.
  setenv("DISPLAY", display.c_str(), 1);

  ASSERT_FALSE(targets.ok());
  EXPECT_EQ(targets.error(), unavailable);
  ASSERT_FALSE(shot.ok());
  EXPECT_EQ(shot.error(), unavailable) << "the content is asked for before the window id";
  ASSERT_FALSE(thumbnail.ok());
  EXPECT_EQ(thumbnail.error(), unavailable);
  EXPECT_FALSE(probe.ok);
  EXPECT_EQ(probe.width, 0u);
  EXPECT_EQ(probe.height, 0u);
  EXPECT_EQ(probe.detail, detail) << "the probe's detail has no prefix";
  EXPECT_FALSE(checked);
  EXPECT_FALSE(requested);
  // A failed attempt must not stick: the next call has to open the display afresh.
  EXPECT_TRUE(capture_probe_blocking().ok) << "back on the real display";
}

TEST_F(ScreenCapture, ProbeAndPermissionsSayTheScreenCanBeGrabbed) {
  const CaptureProbe probe = capture_probe_blocking();
  EXPECT_TRUE(probe.ok);
  // The size of one monitor, not of the 3200 point wide screen that holds both.
  EXPECT_EQ(probe.width, 1600u);
  EXPECT_EQ(probe.height, 1200u);
  EXPECT_FALSE(probe.detail.has_value());
  EXPECT_TRUE(check_screen_permission());
  EXPECT_TRUE(request_screen_permission());
}

}  // namespace
}  // namespace merrowin::desktop::screen
