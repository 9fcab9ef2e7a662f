#include "platform/linux/window_ping.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "platform/linux/x11_connection.h"

namespace merrowin::platform::x11 {
namespace {

// Xlib widens the 32-bit items of a client message with their sign: compare
// them as 32 bits.
uint32_t item(const XEvent& e, int index) { return static_cast<uint32_t>(e.xclient.data.l[index]); }

bool is_pong(const XEvent& e, const XEvent& ping) {
  if (e.type != ClientMessage || e.xclient.format != 32) return false;
  if (e.xclient.message_type != ping.xclient.message_type) return false;
  for (int i = 0; i < 3; ++i) {
    if (item(e, i) != item(ping, i)) return false;
  }
  return true;
}

bool answers_ping(Display* d, Window w) {
  Atom* protocols = nullptr;
  int count = 0;
  if (XGetWMProtocols(d, w, &protocols, &count) == 0) return false;
  Atom ping = atom(d, "_NET_WM_PING");
  bool found = std::find(protocols, protocols + count, ping) != protocols + count;
  XFree(protocols);
  return found;
}

}  // namespace

Window focused_pingable_window(Display* d) {
  Window root = DefaultRootWindow(d);
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  if (focus == None || focus == PointerRoot || focus == root) {
    auto active = card32_value(d, root, atom(d, "_NET_ACTIVE_WINDOW"), XA_WINDOW);
    if (!active) return None;
    focus = *active;
  }
  // A toolkit may focus a child of its top-level window.
  for (Window w = focus; w != None && w != root;) {
    if (answers_ping(d, w)) return w;
    Window query_root = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, w, &query_root, &parent, &children, &count) == 0) return None;
    if (children != nullptr) XFree(children);
    w = parent;
  }
  return None;
}

PingAnswer ping(Display* d, Window target, std::chrono::milliseconds timeout) {
  // Stamps of our own, far from the window manager's server times.
  static std::atomic<uint32_t> next_stamp{0xf0000000u};
  Window root = DefaultRootWindow(d);
  // The answer goes to the root window for whoever listens there; a key
  // that closes the window (Ctrl+Q) ends the wait with its destruction.
  XSelectInput(d, root, SubstructureNotifyMask);
  XSelectInput(d, target, StructureNotifyMask);
  XWindowAttributes attributes;
  bool exists = XGetWindowAttributes(d, target, &attributes) != 0;
  XEvent message{};
  message.xclient.type = ClientMessage;
  message.xclient.window = target;
  message.xclient.message_type = atom(d, "WM_PROTOCOLS");
  message.xclient.format = 32;
  message.xclient.data.l[0] = static_cast<long>(atom(d, "_NET_WM_PING"));
  message.xclient.data.l[1] = static_cast<long>(next_stamp++);
  message.xclient.data.l[2] = static_cast<long>(target);
  auto answer = exists ? PingAnswer::Silent : PingAnswer::Gone;
  if (exists) XSendEvent(d, target, False, NoEventMask, &message);
  XFlush(d);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (answer == PingAnswer::Silent) {
    while (answer == PingAnswer::Silent && XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      if (is_pong(e, message)) answer = PingAnswer::Answered;
      if (e.type == DestroyNotify && e.xdestroywindow.window == target) answer = PingAnswer::Gone;
    }
    if (answer != PingAnswer::Silent) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, static_cast<int>(left.count()));
  }
  XSelectInput(d, root, NoEventMask);
  XSelectInput(d, target, NoEventMask);
  XSync(d, False);
  // The other notifications that came meanwhile.
  while (XPending(d) > 0) {
    XEvent e;
    XNextEvent(d, &e);
  }
  return answer;
}

}  // namespace merrowin::platform::x11
