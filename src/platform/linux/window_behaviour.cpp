#include "platform/window_behaviour.h"

#include <gtk/gtk.h>

namespace merrowin::platform {

// GTK speaks EWMH for us: before the window is mapped it writes the initial
// _NET_WM_STATE (sticky, above, skip taskbar, skip pager), _NET_WM_DESKTOP
// 0xFFFFFFFF and the input hint; once mapped it asks the window manager with
// client messages instead, as EWMH asks of a mapped window.
Result<void> make_overlay_window(const NativeWindow& native, bool refuse_focus) {
  if (!native.gtk_window) return fail("ns_window unavailable: the window has no GTK window");
  GtkWindow* window = GTK_WINDOW(native.gtk_window);
  gtk_window_stick(window);
  gtk_window_set_keep_above(window, TRUE);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_skip_pager_hint(window, TRUE);
  if (refuse_focus) {
    gtk_window_set_accept_focus(window, FALSE);
    gtk_window_set_focus_on_map(window, FALSE);
  }
  return {};
}

}  // namespace merrowin::platform
