#pragma once
// Whether a window's client has read the events sent to it so far: a
// _NET_WM_PING round trip through that client.

#include <X11/Xlib.h>

#include <chrono>

namespace merrowin::platform::x11 {

enum class PingAnswer { Answered, Gone, Silent };

// The top-level window holding the keyboard focus, when it answers
// _NET_WM_PING; None otherwise.
Window focused_pingable_window(Display* d);

// Pings the window and waits for its answer. A client answers after it has
// read every event queued for it before the ping, so by then it has looked
// up every key sent before, and a GTK client has handled them too. Gone when
// the window is destroyed first (a key that closes it), Silent when no
// answer comes within the time limit. It takes over the connection's event
// selection on the root window and the target for the time: give it a
// connection that selects nothing there.
PingAnswer ping(Display* d, Window target, std::chrono::milliseconds timeout);

}  // namespace merrowin::platform::x11
