/*
 * Keeps a most-recent-first list of the X windows that have been active, without duplicates. The
 * first call to follow_active_window starts a detached thread that waits for changes of a root
 * window property and records each value it reads. Other threads take copies of the list through
 * active_window_history, and one mutex guards both sides.
 */
#include "platform/active_window_history.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/linux/x11_connection.h"

namespace merrowin::platform {
namespace {

// Enough to step back over every window of ours and a few closed ones.
constexpr size_t kRemembered = 32;

struct History {
  std::mutex mutex;
  std::vector<uint32_t> newest_first;
};

History& history() {
  static History* shared = new History();  // read by blocking jobs until the process ends
  return *shared;
}

// Moves a known window to the front instead of listing it twice: with A, B, C stored, remembering
// C gives C, A, B. Zero means no window is active and leaves the list as it was.
void remember(uint32_t window) {
  if (window == 0) return;
  auto& h = history();
  std::lock_guard lock(h.mutex);
  auto& list = h.newest_first;
  list.erase(std::remove(list.begin(), list.end(), window), list.end());
  list.insert(list.begin(), window);
  if (list.size() > kRemembered) list.resize(kRemembered);
}

void remember_active(Display* d, Window root, Atom active) {
  auto id = x11::card32_value(d, root, active, XA_WINDOW);
  if (id) remember(static_cast<uint32_t>(*id));
}

void follow(x11::DisplayPtr display) {
  Display* d = display.get();
  Window root = DefaultRootWindow(d);
  Atom active = x11::atom(d, "_NET_ACTIVE_WINDOW");
  // Events are selected before the first read, so a change that falls between the two still
  // arrives as an event.
  XSelectInput(d, root, PropertyChangeMask);
  remember_active(d, root, active);
  for (;;) {
    XEvent event;
    XNextEvent(d, &event);
    if (event.type == PropertyNotify && event.xproperty.atom == active)
      remember_active(d, root, active);
  }
}

}  // namespace

void follow_active_window() {
  static std::once_flag started;
  // A failed open also uses up the once_flag, so later calls do not try again.
  std::call_once(started, [] {
    auto display = x11::open_display();
    if (!display.ok()) {
      std::fprintf(stderr, "[windows] the active window is not followed: %s\n",
                   display.error().c_str());
      return;
    }
    std::thread([display = std::move(display).value()]() mutable {
      pthread_setname_np(pthread_self(), "active-window");
      follow(std::move(display));
    }).detach();
  });
}

std::vector<uint32_t> active_window_history() {
  auto& h = history();
  std::lock_guard lock(h.mutex);
  return h.newest_first;
}

}  // namespace merrowin::platform
