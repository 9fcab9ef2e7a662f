#pragma once
// Transparent windows on desktops without a compositing manager. There the
// X server shows a window's clear pixels as black, so a window is cut to the
// part its page draws (X Shape bounding and input regions) for as long as no
// compositor runs. UI thread only.

#include <functional>
#include <optional>
#include <vector>

namespace merrowin::platform {

struct ShapeRect {
  int x = 0, y = 0, width = 0, height = 0;  // window coordinates, logical pixels
};

// nullopt: the whole window; an empty list: nothing at all.
using WindowShape = std::optional<std::vector<ShapeRect>>;

// Whether a compositing manager owns the screen's _NET_WM_CM_S<n> selection.
// `gtk_widget` picks the screen; null means the default screen.
bool compositor_running(void* gtk_widget);

// Calls `changed` with the new state whenever a compositing manager starts or
// stops on the default screen. Call once per process.
void watch_compositor(std::function<void(bool running)> changed);

// Sets the window's bounding shape (what it shows) and input shape (where it
// takes the pointer). Works before and after the window is realised.
void set_window_shape(void* gtk_window, const WindowShape& bounding, const WindowShape& input);

}  // namespace merrowin::platform
