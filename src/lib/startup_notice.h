#pragma once
// What the terminal hears once the app has started: that it is up, and, on a
// desktop without a tray host, why no tray icon appears.

#include <string>

namespace merrowin::framework {
class Application;
}

namespace merrowin {

// Prints one line once the main window shows its page, and checks for a tray host.
void announce_when_up(framework::Application& app);

// On a desktop with an XEmbed tray (Xfce, MATE, LXDE panels and the like) the
// indicator falls back to GTK's own tray icon, whose embedding makes GDK assert
// "gdk_window_thaw_toplevel_updates: ... freeze_count > 0" once per start: GTK's
// fault and harmless. Drops exactly that message; every other one goes on as before.
void quiet_tray_embedding_critical();

// The line for a desktop that has neither kind of tray host; empty when one of them is there.
std::string no_tray_host_notice(bool status_notifier_watcher, bool xembed_tray);

}  // namespace merrowin
