#pragma once
// What the overlay windows need of the window manager: to float above other
// windows on every workspace, stay out of the taskbar and pager, and (for
// the overlays themselves) never take the keyboard focus.

#include "base/app_handle.h"
#include "base/result.h"

namespace merrowin::platform {

// UI thread only. Safe to repeat; works before and after the window is shown.
// With `refuse_focus` false the window keeps taking the keyboard focus.
Result<void> make_overlay_window(const NativeWindow& window, bool refuse_focus);

}  // namespace merrowin::platform
