/*
 * Copies the X server's RandR monitor list into MonitorFrame values, or gives nullopt when GDK is
 * not on X11 or no list can be had.
 */
#include "platform/display_monitors.h"

#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>

namespace merrowin::platform {

std::optional<std::vector<MonitorFrame>> server_monitors() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  // XRRGetMonitors needs RandR 1.5: 1.4 gives 104 and is turned away, 1.5 gives 105 and passes.
  if (!XRRQueryExtension(xdisplay, &event_base, &error_base) ||
      !XRRQueryVersion(xdisplay, &major, &minor) || major * 100 + minor < 105)
    return std::nullopt;
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(xdisplay, DefaultRootWindow(xdisplay), True, &count);
  if (!monitors) return std::nullopt;
  std::vector<MonitorFrame> out;
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& m = monitors[i];
    // Asking for the name of atom None would raise BadAtom, so an unnamed monitor gets an empty
    // name.
    char* name = m.name != None ? XGetAtomName(xdisplay, m.name) : nullptr;
    out.push_back(MonitorFrame{name ? name : "", m.x, m.y, m.width, m.height, m.primary != 0});
    if (name) XFree(name);
  }
  XRRFreeMonitors(monitors);
  // A returned list thus holds at least one monitor.
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace merrowin::platform
