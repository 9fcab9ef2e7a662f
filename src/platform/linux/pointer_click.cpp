#include "platform/pointer_click.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cmath>

namespace merrowin::platform {

std::optional<std::string> left_click_at(double x, double y) {
  // A display of our own: Xlib connections must not be shared between threads.
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::string("Mouse click failed: no X display");
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(display, "XTEST", &opcode, &event, &error)) {
    XCloseDisplay(display);
    return std::string("Mouse click failed: the X display has no XTest extension");
  }
  // Button events carry no position: move first.
  XTestFakeMotionEvent(display, -1, static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)), CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
  return std::nullopt;
}

}  // namespace merrowin::platform
