#include "platform/screen_grabber.h"

#include "platform/linux/x11_connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <poll.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

// For XESetError; it defines min and max as macros, so it comes last.
#include <X11/Xlibint.h>
#undef min
#undef max

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <map>
#include <utility>

namespace merrowin::platform {
namespace {

// Windows vanish between the listing and the grab. Xlib's error handler is
// process-wide (and GDK swaps it), so each of our connections notes its own
// errors through a per-display hook instead; callers check return values.
std::mutex own_displays_mutex;
std::map<Display*, bool> own_displays;  // connection -> an error arrived since last asked

int note_error(Display* display, xError*, XExtCodes*, int* status) {
  *status = 0;
  std::lock_guard lock(own_displays_mutex);
  own_displays[display] = true;
  return 1;
}

// Whether a request on this connection failed since the last call. Call after XSync.
bool take_error(Display* display) {
  std::lock_guard lock(own_displays_mutex);
  return std::exchange(own_displays[display], false);
}

class X11ScreenGrabber final : public ScreenGrabber {
 public:
  explicit X11ScreenGrabber(Display* display) : display_(display) {
    root_ = DefaultRootWindow(display_);
    screen_ = DefaultScreen(display_);
    int major = 0, minor = 0;
    Bool pixmaps = False;
    has_shm_ = XShmQueryVersion(display_, &major, &minor, &pixmaps);
    int event_base = 0, error_base = 0;
    has_composite_ = XCompositeQueryExtension(display_, &event_base, &error_base);
  }

  ~X11ScreenGrabber() override;

  bool gone() const;

  std::vector<DisplayDesc> displays() override {
    std::vector<DisplayDesc> result;
    int event_base = 0, error_base = 0;
    if (!XRRQueryExtension(display_, &event_base, &error_base)) return result;
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display_, root_, True, &count);
    if (!monitors) return result;
    for (int i = 0; i < count; ++i) {
      const XRRMonitorInfo& m = monitors[i];
      // The monitor's name atom is unique and stable while the server runs.
      result.push_back(DisplayDesc{static_cast<uint32_t>(m.name), double(m.x), double(m.y), double(m.width),
                                   double(m.height), m.primary != 0});
    }
    XRRFreeMonitors(monitors);
    // There is always a main display, as the pages assume: without a primary
    // monitor it is the server's first, the one GTK takes as primary too.
    if (!result.empty() && std::none_of(result.begin(), result.end(), [](const DisplayDesc& d) { return d.is_main; })) {
      result.front().is_main = true;
    }
    std::stable_partition(result.begin(), result.end(), [](const DisplayDesc& d) { return d.is_main; });
    return result;
  }

  std::vector<WindowDesc> windows() override {
    std::vector<WindowDesc> result;
    for (Window window : list_property(root_, "_NET_CLIENT_LIST", XA_WINDOW)) {
      if (auto desc = describe(window)) result.push_back(std::move(*desc));
    }
    return result;
  }

  std::optional<ScreenPoint> pointer() override {
    Window root_return = 0, child = 0;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display_, root_, &root_return, &child, &root_x, &root_y, &win_x, &win_y, &mask)) {
      return std::nullopt;
    }
    return ScreenPoint{double(root_x), double(root_y)};
  }

  Result<PixelView> grab_area(int32_t x, int32_t y, uint32_t width, uint32_t height) override {
    // Asked anew: DisplayWidth and DisplayHeight keep the size the screen had
    // when this connection was opened, and the connection outlives resizes.
    Window root_return = 0;
    int root_x = 0, root_y = 0;
    unsigned int root_w = 0, root_h = 0, border = 0, depth = 0;
    if (!XGetGeometry(display_, root_, &root_return, &root_x, &root_y, &root_w, &root_h, &border, &depth)) {
      return fail("the X server did not tell the screen's size");
    }
    const int64_t screen_w = root_w;
    const int64_t screen_h = root_h;
    const int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
    const int64_t right = std::min<int64_t>(int64_t(x) + width, screen_w);
    const int64_t bottom = std::min<int64_t>(int64_t(y) + height, screen_h);
    if (left == x && top == y && right == int64_t(x) + width && bottom == int64_t(y) + height) {
      return grab_drawable(root_, x, y, width, height);
    }
    // Partly or wholly off the screen: grab what is visible into a black frame.
    padded_.assign(size_t(width) * height * 4, 0);
    if (right > left && bottom > top) {
      PixelView visible = MW_TRY(grab_drawable(root_, int32_t(left), int32_t(top), uint32_t(right - left),
                                               uint32_t(bottom - top)));
      for (uint32_t row = 0; row < visible.height; ++row) {
        std::memcpy(&padded_[(size_t(top - y) + row) * width * 4 + size_t(left - x) * 4],
                    visible.pixels + row * visible.stride, size_t(visible.width) * 4);
      }
    }
    return PixelView{padded_.data(), width, height, size_t(width) * 4};
  }

  Result<PixelView> grab_window(uint32_t window_id) override {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window_id, &attributes)) return fail("the window is gone");
    if (attributes.map_state != IsViewable) return fail("the window is not mapped");
    const uint32_t width = uint32_t(std::max(attributes.width, 1));
    const uint32_t height = uint32_t(std::max(attributes.height, 1));
    if (compositor_running()) {
      auto grabbed = grab_redirected(window_id, width, height);
      if (grabbed.ok()) return grabbed;
    }
    // Without a compositor a window has no pixels of its own: take its place on
    // the screen, with whatever covers it.
    Window child = 0;
    int root_x = 0, root_y = 0;
    if (!XTranslateCoordinates(display_, window_id, root_, 0, 0, &root_x, &root_y, &child)) {
      return fail("the window is gone");
    }
    return grab_area(root_x, root_y, width, height);
  }

 private:
  Atom atom(const char* name) { return XInternAtom(display_, name, False); }

  bool compositor_running() {
    if (!has_composite_) return false;
    const std::string selection = "_NET_WM_CM_S" + std::to_string(screen_);
    return XGetSelectionOwner(display_, atom(selection.c_str())) != None;
  }

  // A compositor keeps each top-level frame in its own pixmap, covered or not;
  // the client's pixels sit inside its frame at an offset.
  Result<PixelView> grab_redirected(Window window, uint32_t width, uint32_t height) {
    Window toplevel = window;
    for (;;) {
      Window root_return = 0, parent = 0;
      Window* children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(display_, toplevel, &root_return, &parent, &children, &count)) return fail("the window is gone");
      if (children) XFree(children);
      if (parent == root_ || parent == 0) break;
      toplevel = parent;
    }
    Window child = 0;
    int offset_x = 0, offset_y = 0;
    if (!XTranslateCoordinates(display_, window, toplevel, 0, 0, &offset_x, &offset_y, &child)) {
      return fail("the window is gone");
    }
    Pixmap pixmap = XCompositeNameWindowPixmap(display_, toplevel);
    auto grabbed = grab_drawable(pixmap, offset_x, offset_y, width, height);
    XFreePixmap(display_, pixmap);
    XSync(display_, False);
    return grabbed;
  }

  Result<PixelView> grab_drawable(Drawable drawable, int32_t x, int32_t y, uint32_t width, uint32_t height) {
    XImage* image = nullptr;
    if (has_shm_ && ensure_shm(width, height)) {
      shm_image_->width = int(width);
      shm_image_->height = int(height);
      shm_image_->bytes_per_line = int(width) * (shm_image_->bits_per_pixel / 8);
      if (!XShmGetImage(display_, drawable, shm_image_, x, y, AllPlanes)) return fail("the X server refused the grab");
      image = shm_image_;
    } else {
      if (plain_image_) XDestroyImage(plain_image_);
      plain_image_ = XGetImage(display_, drawable, x, y, width, height, AllPlanes, ZPixmap);
      if (!plain_image_) return fail("the X server refused the grab");
      image = plain_image_;
    }
    return as_bgrx(image);
  }

  // One shared-memory segment per grabber, grown when a larger grab comes.
  bool ensure_shm(uint32_t width, uint32_t height) {
    const size_t needed = size_t(width) * height * 4;
    if (shm_image_ && needed <= shm_capacity_) return true;
    release_shm();
    Visual* visual = DefaultVisual(display_, screen_);
    const int depth = DefaultDepth(display_, screen_);
    shm_image_ = XShmCreateImage(display_, visual, unsigned(depth), ZPixmap, nullptr, &shm_, width, height);
    if (!shm_image_) return false;
    const size_t size = size_t(shm_image_->bytes_per_line) * height;
    if (shm_image_->bits_per_pixel != 32) return release_shm(), false;
    shm_.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (shm_.shmid < 0) return release_shm(), false;
    shm_.shmaddr = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    if (shm_.shmaddr == reinterpret_cast<char*>(-1)) shm_.shmaddr = nullptr;
    if (shm_.shmaddr) {
      shm_image_->data = shm_.shmaddr;
      shm_.readOnly = False;
      take_error(display_);
      attached_ = XShmAttach(display_, &shm_) != 0;
      XSync(display_, False);
      if (take_error(display_)) attached_ = false;
    }
    // Marked for removal at once, so a crash never leaves the segment behind;
    // it lives on until both sides have detached.
    shmctl(shm_.shmid, IPC_RMID, nullptr);
    if (!attached_) return release_shm(), false;
    shm_capacity_ = size;
    return true;
  }

  void release_shm() {
    if (attached_) {
      XShmDetach(display_, &shm_);
      XSync(display_, False);
      attached_ = false;
    }
    if (shm_image_) {
      XDestroyImage(shm_image_);
      shm_image_ = nullptr;
    }
    if (shm_.shmaddr) shmdt(shm_.shmaddr);
    shm_ = XShmSegmentInfo{};
    shm_.shmid = -1;
    shm_capacity_ = 0;
    if (plain_image_) {
      XDestroyImage(plain_image_);
      plain_image_ = nullptr;
    }
  }

  Result<PixelView> as_bgrx(XImage* image) {
    const uint32_t width = uint32_t(image->width), height = uint32_t(image->height);
    if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 &&
        image->green_mask == 0xff00 && image->blue_mask == 0xff) {
      return PixelView{reinterpret_cast<const uint8_t*>(image->data), width, height, size_t(image->bytes_per_line)};
    }
    // Any other visual: read pixel by pixel through the masks. Slow, and only
    // seen on unusual servers.
    converted_.resize(size_t(width) * height * 4);
    auto channel = [](unsigned long pixel, unsigned long mask) -> uint8_t {
      if (!mask) return 0;
      int shift = 0;
      while (!((mask >> shift) & 1)) ++shift;
      const unsigned long max = mask >> shift;
      return uint8_t(((pixel & mask) >> shift) * 255 / max);
    };
    for (uint32_t row = 0; row < height; ++row) {
      for (uint32_t col = 0; col < width; ++col) {
        const unsigned long pixel = XGetPixel(image, int(col), int(row));
        uint8_t* out = &converted_[(size_t(row) * width + col) * 4];
        out[0] = channel(pixel, image->blue_mask);
        out[1] = channel(pixel, image->green_mask);
        out[2] = channel(pixel, image->red_mask);
        out[3] = 0;
      }
    }
    return PixelView{converted_.data(), width, height, size_t(width) * 4};
  }

  std::vector<unsigned long> list_property(Window window, const char* property, Atom type) {
    return x11::card32_property(display_, window, atom(property), type);
  }

  std::string title_of(Window window) {
    auto title = x11::text_property(display_, window, atom("_NET_WM_NAME"));
    if (!title || title->empty()) title = x11::text_property(display_, window, XA_WM_NAME);
    return title.value_or("");
  }

  // The application name is the window's class (what launchers and taskbars
  // show); a window without one is named after its process.
  std::string app_name_of(Window window, uint32_t pid) {
    XClassHint hint{};
    if (XGetClassHint(display_, window, &hint)) {
      std::string name = hint.res_class ? hint.res_class : "";
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
      if (!name.empty()) return name;
    }
    if (pid == 0) return {};
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
  }

  std::optional<WindowDesc> describe(Window window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window, &attributes)) return std::nullopt;
    Window child = 0;
    int root_x = 0, root_y = 0;
    if (!XTranslateCoordinates(display_, window, root_, 0, 0, &root_x, &root_y, &child)) return std::nullopt;

    WindowDesc desc;
    desc.id = uint32_t(window);
    const auto pids = list_property(window, "_NET_WM_PID", XA_CARDINAL);
    desc.pid = pids.empty() ? 0 : uint32_t(pids.front());
    desc.app_name = app_name_of(window, desc.pid);
    desc.title = title_of(window);
    desc.x = root_x;
    desc.y = root_y;
    desc.width = attributes.width;
    desc.height = attributes.height;

    const auto states = list_property(window, "_NET_WM_STATE", XA_ATOM);
    const bool hidden = std::find(states.begin(), states.end(), atom("_NET_WM_STATE_HIDDEN")) != states.end();
    desc.is_on_screen = attributes.map_state == IsViewable && !hidden;

    const auto types = list_property(window, "_NET_WM_WINDOW_TYPE", XA_ATOM);
    desc.is_normal_layer = types.empty() || types.front() == atom("_NET_WM_WINDOW_TYPE_NORMAL") ||
                           types.front() == atom("_NET_WM_WINDOW_TYPE_DIALOG");
    return desc;
  }

  Display* display_;
  Window root_ = 0;
  int screen_ = 0;
  bool has_shm_ = false;
  bool has_composite_ = false;
  XShmSegmentInfo shm_{.shmseg = 0, .shmid = -1, .shmaddr = nullptr, .readOnly = False};
  XImage* shm_image_ = nullptr;
  size_t shm_capacity_ = 0;
  bool attached_ = false;
  XImage* plain_image_ = nullptr;
  std::vector<uint8_t> converted_;
  std::vector<uint8_t> padded_;
};

}  // namespace

namespace {

// Connecting and setting up a shared-memory segment costs several times the
// grab itself, so each thread keeps its last connection for the next call.
// Only the connection is kept: every call still asks the server anew.
thread_local std::unique_ptr<X11ScreenGrabber> spare_grabber;
thread_local std::string spare_display_name;

// A connection whose server has gone must never be used again: Xlib would
// end the process on the first read. Its socket then reads as end of file.
bool server_gone(Display* display) {
  pollfd fd{ConnectionNumber(display), POLLIN, 0};
  if (poll(&fd, 1, 0) <= 0) return false;
  if (fd.revents & (POLLHUP | POLLERR)) return true;
  char byte = 0;
  return recv(fd.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// Hands the connection back to the thread's spare slot when dropped.
class ThreadGrabber final : public ScreenGrabber {
 public:
  explicit ThreadGrabber(std::unique_ptr<X11ScreenGrabber> inner, std::string name)
      : inner_(std::move(inner)), name_(std::move(name)) {}
  ~ThreadGrabber() override {
    if (!spare_grabber) {
      spare_grabber = std::move(inner_);
      spare_display_name = name_;
    }
  }
  std::vector<DisplayDesc> displays() override { return inner_->displays(); }
  std::vector<WindowDesc> windows() override { return inner_->windows(); }
  std::optional<ScreenPoint> pointer() override { return inner_->pointer(); }
  Result<PixelView> grab_area(int32_t x, int32_t y, uint32_t width, uint32_t height) override {
    return inner_->grab_area(x, y, width, height);
  }
  Result<PixelView> grab_window(uint32_t window_id) override { return inner_->grab_window(window_id); }

 private:
  std::unique_ptr<X11ScreenGrabber> inner_;
  std::string name_;
};

}  // namespace

bool X11ScreenGrabber::gone() const { return server_gone(display_); }

X11ScreenGrabber::~X11ScreenGrabber() {
  if (server_gone(display_)) {
    // Closing would talk to the dead server; let the descriptor go alone.
    close(ConnectionNumber(display_));
    return;
  }
  release_shm();
  {
    std::lock_guard lock(own_displays_mutex);
    own_displays.erase(display_);
  }
  XCloseDisplay(display_);
}

Result<std::unique_ptr<ScreenGrabber>> open_screen_grabber() {
  const char* env = std::getenv("DISPLAY");
  std::string name = env ? env : "";
  std::unique_ptr<X11ScreenGrabber> grabber;
  if (spare_grabber && spare_display_name == name && !spare_grabber->gone()) grabber = std::move(spare_grabber);
  spare_grabber.reset();
  if (!grabber) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return fail("cannot open X display \"{}\"", name);
    {
      std::lock_guard lock(own_displays_mutex);
      own_displays[display] = false;
    }
    if (XExtCodes* codes = XAddExtension(display)) XESetError(display, codes->extension, note_error);
    grabber = std::make_unique<X11ScreenGrabber>(display);
  }
  return std::unique_ptr<ScreenGrabber>(std::make_unique<ThreadGrabber>(std::move(grabber), std::move(name)));
}

}  // namespace merrowin::platform
