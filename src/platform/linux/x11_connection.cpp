#include "platform/linux/x11_connection.h"

#include <X11/Xatom.h>
#include <glib.h>

#include <cstdlib>
#include <mutex>

// For XESetError; it defines min and max as macros, so it comes last.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace merrowin::platform::x11 {
namespace {

// Windows vanish between listing and asking about them. Xlib's error handler
// is process-wide (and GDK swaps it), so each of our connections swallows its
// own errors through a per-display hook instead; callers check return values.
int swallow_error(Display*, xError*, XExtCodes*, int* status) {
  *status = 0;
  return 1;
}

}  // namespace

Result<DisplayPtr> open_display() {
  // Must precede every other Xlib call of the process when connections are
  // used from several threads.
  static std::once_flag threads_once;
  std::call_once(threads_once, [] { XInitThreads(); });
  const char* name = std::getenv("DISPLAY");
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return fail("cannot open X display '{}'", name ? name : "");
  XExtCodes* codes = XAddExtension(d);
  if (codes != nullptr) XESetError(d, codes->extension, swallow_error);
  return DisplayPtr(d);
}

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

std::vector<unsigned long> card32_property(Display* d, Window w, Atom property, Atom type) {
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(d, w, property, 0, 1 << 20, False, type, &actual_type, &format, &count,
                         &after, &data) != Success) {
    return out;
  }
  // Xlib hands 32-bit items back as longs.
  if (data != nullptr && format == 32 && actual_type == type) {
    auto* items = reinterpret_cast<unsigned long*>(data);
    out.assign(items, items + count);
  }
  if (data != nullptr) XFree(data);
  return out;
}

std::optional<unsigned long> card32_value(Display* d, Window w, Atom property, Atom type) {
  auto items = card32_property(d, w, property, type);
  if (items.empty()) return std::nullopt;
  return items.front();
}

std::optional<std::string> text_property(Display* d, Window w, Atom property) {
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, 1 << 16, False, AnyPropertyType, &actual_type,
                         &format, &count, &after, &data) != Success) {
    return std::nullopt;
  }
  std::optional<std::string> out;
  if (data != nullptr && format == 8) {
    // Titles reach JSON, which needs valid UTF-8; STRING properties are Latin-1.
    gchar* text = actual_type == XA_STRING
                      ? g_convert(reinterpret_cast<char*>(data), static_cast<gssize>(count), "UTF-8",
                                  "ISO-8859-1", nullptr, nullptr, nullptr)
                      : g_utf8_make_valid(reinterpret_cast<char*>(data), static_cast<gssize>(count));
    if (text != nullptr) out = std::string(text);
    g_free(text);
  }
  if (data != nullptr) XFree(data);
  return out;
}

}  // namespace merrowin::platform::x11
