#pragma once
// The monitors as the display server has them at this moment. GDK keeps a
// list of its own that misses monitors added or removed without an output
// change (`xrandr --setmonitor`, a split of one output); the server's list is
// read anew on every call. UI thread only (it uses GDK's connection).

#include <optional>
#include <string>
#include <vector>

namespace merrowin::platform {

struct MonitorFrame {
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;  // physical pixels
  bool primary = false;
};

// In the server's order; nullopt when the server cannot say (no XRandR 1.5,
// not an X11 display), and the toolkit's own list must do.
std::optional<std::vector<MonitorFrame>> server_monitors();

}  // namespace merrowin::platform
