// Pointer motion from the X server's raw motion events (XInput 2), which it
// sends for every pointer device, XTest's included, wherever the pointer is.

#include "platform/pointer_motion.h"

#include <X11/extensions/XInput2.h>
#include <poll.h>

#include <cerrno>
#include <utility>

#include "platform/linux/x11_connection.h"

namespace merrowin::platform {
namespace {

class RawMotion final : public PointerMotion {
 public:
  RawMotion(x11::DisplayPtr display, int opcode) : display_(std::move(display)), opcode_(opcode) {}

  bool wait(std::chrono::milliseconds timeout) override {
    // Events Xlib has already read sit in its own queue, where poll() on the socket cannot see
    // them, so look there before sleeping.
    if (drain()) return true;
    pollfd readable{ConnectionNumber(display_.get()), POLLIN, 0};
    int ready = 0;
    do {
      ready = ::poll(&readable, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    // Readable data need not be motion, so drain() decides; false can come before the timeout is
    // over.
    return ready > 0 && drain();
  }

 private:
  // Takes every queued event; true when one of them was motion.
  bool drain() {
    bool moved = false;
    while (XPending(display_.get()) > 0) {
      XEvent event;
      XNextEvent(display_.get(), &event);
      // The event's subtype is not checked: raw motion is the one XInput event selected below, and
      // any other selected there would count as motion here.
      if (event.xcookie.type == GenericEvent && event.xcookie.extension == opcode_) moved = true;
    }
    return moved;
  }

  x11::DisplayPtr display_;
  int opcode_;
};

}  // namespace

Result<std::unique_ptr<PointerMotion>> open_pointer_motion() {
  auto display = x11::open_display();
  if (!display.ok()) return std::move(display).take_error();
  Display* d = display.value().get();
  int opcode = 0, first_event = 0, first_error = 0;
  if (!XQueryExtension(d, "XInputExtension", &opcode, &first_event, &first_error)) {
    return fail("the X server has no input extension");
  }
  int major = 2, minor = 0;
  if (XIQueryVersion(d, &major, &minor) != Success) {
    return fail("the X server's input extension is older than 2.0");
  }
  // One bit per event type: XI_RawMotion is 17, so the mask takes 17 / 8 + 1 = 3 bytes.
  unsigned char bits[XIMaskLen(XI_RawMotion)] = {};
  XISetMask(bits, XI_RawMotion);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
  // Unflushed, the selection would wait in Xlib's buffer until the first wait(), and motion before
  // that would be missed.
  XFlush(d);
  return std::unique_ptr<PointerMotion>(new RawMotion(std::move(display).value(), opcode));
}

}  // namespace merrowin::platform
