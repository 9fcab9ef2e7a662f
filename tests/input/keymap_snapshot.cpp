// Kept apart from the tests: Xlib's macros clash with names in them.

#include <X11/Xlib.h>

#include <vector>

namespace merrowin::testing {

std::vector<unsigned long> keyboard_mapping() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return {};
  int min = 0, max = 0, per = 0;
  XDisplayKeycodes(d, &min, &max);
  KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
  std::vector<unsigned long> out(syms, syms + (max - min + 1) * per);
  XFree(syms);
  XCloseDisplay(d);
  return out;
}

}  // namespace merrowin::testing
