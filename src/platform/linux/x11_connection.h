#pragma once
// One X connection per user of it: Xlib connections are not shared between
// threads here, and GDK's own display is never touched off the UI thread.

#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace merrowin::platform::x11 {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Opens a new connection to $DISPLAY; the error says which display failed.
Result<DisplayPtr> open_display();

Atom atom(Display* d, const char* name);

// A whole property as 32-bit items (windows, cardinals); empty when absent.
std::vector<unsigned long> card32_property(Display* d, Window w, Atom property, Atom type);
std::optional<unsigned long> card32_value(Display* d, Window w, Atom property, Atom type);

// A text property as UTF-8 (UTF8_STRING or STRING type); none when absent.
std::optional<std::string> text_property(Display* d, Window w, Atom property);

}  // namespace merrowin::platform::x11
