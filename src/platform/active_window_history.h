#pragma once
// Which windows were active, as the window manager announced them while this
// process ran. Typing into one of our own windows makes it the active one;
// this history tells which window the user was in before.

#include <cstdint>
#include <vector>

namespace merrowin::platform {

// Starts following the active window, on a thread and display connection of
// its own; later calls do nothing. Without a display nothing is followed.
void follow_active_window();

// The windows that were active, newest first (the current one included),
// each listed once.
std::vector<uint32_t> active_window_history();

}  // namespace merrowin::platform
