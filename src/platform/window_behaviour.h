#pragma once
// What the overlay windows need of the window manager: to float above other
// windows on every workspace, stay out of the taskbar and pager, and never
// take the keyboard focus.

#include "desktop/mod/app_handle.h"
#include "desktop/mod/result.h"

namespace merrowin::platform {

// UI thread only. Safe to repeat; works before and after the window is shown.
Result<void> make_overlay_window(const NativeWindow& window);

}  // namespace merrowin::platform
