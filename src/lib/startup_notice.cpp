/*
 * Tells the terminal that the application is up, then whether the desktop can show its tray icon.
 * The work hangs on the main window's web view: its first finished load prints the notice and
 * starts a D-Bus query, whose callback combines the answer with a look at the X screen and prints
 * a line only if both find nothing. The main window must therefore exist before `announce_when_up`
 * runs. The filter for GDK's log stands apart from this chain.
 */
#include "lib/startup_notice.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "framework/application.h"
#include "framework/window.h"

// Last: Xlib defines macros (None, Status) that clash with the headers above.
#include <gdk/gdkx.h>

namespace merrowin {
namespace {

constexpr const char* kMainLabel = "main";
// Tray hosts of the StatusNotifierItem kind own this name on the session bus.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
// Closing the main window leaves the app running while another of its windows
// (the edge handle) is open.
constexpr const char* kUpNotice =
    "Merrowin is up: the main window is open. Closing it keeps Merrowin running behind its edge "
    "handle: "
    "tap the handle, or choose \"Open Merrowin\" in the tray, to open it again. To quit, choose "
    "\"Quit\" "
    "in the tray menu, or press Ctrl+C here.";

// A tray of the older XEmbed kind owns this selection on the X screen.
bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  // The selection is named per screen: on screen 0 this gives "_NET_SYSTEM_TRAY_S0".
  std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(xdisplay));
  Atom selection = XInternAtom(xdisplay, name.c_str(), False);
  return XGetSelectionOwner(xdisplay, selection) != 0;
}

void report_tray_host(bool watcher) {
  std::string notice = no_tray_host_notice(watcher, xembed_tray_present());
  if (notice.empty()) return;
  std::fprintf(stderr, "%s\n", notice.c_str());
  std::fflush(stderr);
}

void on_watcher_owner(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  // A time-out or bus error gives a null reply, so `has_owner` stays false and the watcher counts
  // as absent.
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  bool has_owner = false;
  if (reply) {
    // GVariant writes "(b)" through a `gboolean`, which is an int; a C++ `bool` here would be
    // overrun.
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    has_owner = owned;
    g_variant_unref(reply);
  }
  if (error) g_error_free(error);
  report_tray_host(has_owner);
}

// Asks the session bus without blocking the start: a hung bus only delays this line.
void check_tray_host() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    if (error) g_error_free(error);
    report_tray_host(false);
    return;
  }
  // The callback runs from the main loop, after 2000 ms at the latest, and the pending call holds
  // its own reference to the connection, so ours can be dropped right away.
  g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
                         G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, on_watcher_owner, nullptr);
  g_object_unref(bus);
}

void on_main_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  // Later loads, such as a reload, would print the notice again if the handler stayed connected.
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_main_loaded), nullptr);
  std::printf("%s\n", kUpNotice);
  std::fflush(stdout);
  check_tray_host();
}

bool is_tray_embedding_critical(const char* message) {
  return message && std::string_view(message).find("gdk_window_thaw_toplevel_updates") != std::string_view::npos &&
         std::string_view(message).find("update_and_descendants_freeze_count > 0") != std::string_view::npos;
}

void on_gdk_critical(const char* domain, GLogLevelFlags level, const char* message, gpointer) {
  if (is_tray_embedding_critical(message)) return;
  g_log_default_handler(domain, level, message, nullptr);
}

}  // namespace

void quiet_tray_embedding_critical() {
  // Covers the "Gdk" domain at critical level alone; messages that do not match go on to GLib's
  // default handler.
  g_log_set_handler("Gdk", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL), on_gdk_critical, nullptr);
}

std::string no_tray_host_notice(bool status_notifier_watcher, bool xembed_tray) {
  if (status_notifier_watcher || xembed_tray) return {};
  return "[tray] this desktop has no tray host (no StatusNotifierWatcher on the session bus and no "
         "system tray on the X screen), so the Merrowin tray icon and its menu do not show. The app "
         "runs without them; a panel with a tray or an indicator extension shows them.";
}

void announce_when_up(framework::Application& app) {
  framework::Window* main = app.find_window(kMainLabel);
  // Without the window or its web view there is no signal to wait for, so neither the notice nor
  // the tray check happens.
  if (!main || !main->webview()) return;
  g_signal_connect(main->webview(), "load-changed", G_CALLBACK(on_main_loaded), nullptr);
}

}  // namespace merrowin
