/*
 * Waits for two signs that a private X desktop is up: the display number arriving on a descriptor,
 * and a window manager taking over a probe window.
 */
#include "private_desktop.h"

#include <X11/Xlib.h>
#include <poll.h>

namespace merrowin::testing {

std::string PrivateDesktop::read_display_number(int fd) {
  std::string number;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    // The short timeout lets the loop check its deadline while nothing arrives.
    if (poll(&p, 1, 100) <= 0) continue;
    char c = 0;
    // If input ends before the newline, the digits read so far are discarded.
    if (read(fd, &c, 1) != 1) return {};
    if (c == '\n') return number;
    number += c;
  }
  return {};
}

bool PrivateDesktop::wait_for_window_manager() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  const Window root = DefaultRootWindow(d);
  const Window probe = XCreateSimpleWindow(d, root, 0, 0, 10, 10, 0, 0, 0);
  bool framed = false;
  for (int attempt = 0; attempt < 50 && !framed; ++attempt) {
    XMapWindow(d, probe);
    XSync(d, False);
    framed = wait_until(
        [&] {
          Window root_return = 0, parent = 0;
          Window* children = nullptr;
          unsigned int count = 0;
          XQueryTree(d, probe, &root_return, &parent, &children, &count);
          if (children) XFree(children);
          return parent != root;
        },
        std::chrono::milliseconds(200));
    // Unmapping makes the next XMapWindow a new request, which a window manager started meanwhile
    // can act on.
    if (!framed) XUnmapWindow(d, probe);
  }
  XDestroyWindow(d, probe);
  XCloseDisplay(d);
  return framed;
}

}  // namespace merrowin::testing
