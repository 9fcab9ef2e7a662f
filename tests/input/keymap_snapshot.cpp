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

namespace merrowin::testing {

// Takes the key symbol off every keycode that carries it; answers the rows to
// put back with `restore_keyboard_rows`.
std::vector<std::pair<unsigned, std::vector<unsigned long>>> remove_keysym(unsigned long sym) {
  std::vector<std::pair<unsigned, std::vector<unsigned long>>> saved;
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return saved;
  int min = 0, max = 0, per = 0;
  XDisplayKeycodes(d, &min, &max);
  KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
  for (int code = min; code <= max; ++code) {
    std::vector<unsigned long> row(syms + (code - min) * per, syms + (code - min + 1) * per);
    std::vector<KeySym> changed(row.begin(), row.end());
    bool found = false;
    for (auto& s : changed) {
      if (s != sym) continue;
      s = NoSymbol;
      found = true;
    }
    if (!found) continue;
    saved.emplace_back(static_cast<unsigned>(code), row);
    XChangeKeyboardMapping(d, code, per, changed.data(), 1);
  }
  XFree(syms);
  XSync(d, False);
  XCloseDisplay(d);
  return saved;
}

void restore_keyboard_rows(
    const std::vector<std::pair<unsigned, std::vector<unsigned long>>>& rows) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return;
  for (const auto& [code, row] : rows) {
    std::vector<KeySym> syms(row.begin(), row.end());
    XChangeKeyboardMapping(d, static_cast<int>(code), static_cast<int>(syms.size()), syms.data(),
                           1);
  }
  XSync(d, False);
  XCloseDisplay(d);
}

// Whether the server has the key that carries the symbol down.
bool keysym_is_down(unsigned long sym) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return false;
  KeyCode code = XKeysymToKeycode(d, sym);
  char keys[32] = {};
  XQueryKeymap(d, keys);
  XCloseDisplay(d);
  return code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0;
}

}  // namespace merrowin::testing
