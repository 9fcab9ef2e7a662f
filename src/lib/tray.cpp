/*
 * Builds the tray menu and its indicator and carries out what the menu items ask for. `build_tray`
 * turns `kTrayItems` into GTK widgets, hands the menu to the indicator and publishes the result in
 * `tray_state` as its last step. A click reaches `on_tray_menu_event` through the "activate"
 * signal, and `activate_tray_item` takes the same path. Until `build_tray` has succeeded, the
 * functions that read `tray_state` find it null and answer with nothing or false.
 */
#include "lib/tray.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <fmt/format.h>

#include <cstdio>
#include <vector>

#include "context/embedded_assets.h"
#include "framework/application.h"

namespace merrowin {
namespace {

constexpr const char* kIndicatorId = "ravomerrowin";
constexpr const char* kIconName = "merrowin-tray";

// `app` is borrowed and has to outlive the tray. `items` pairs each id with its widget in menu
// order, so the menu can be described and clicked from code.
struct TrayState {
  framework::Application* app;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::vector<std::pair<std::string, GtkWidget*>> items;
};

TrayState* tray_state = nullptr;  // the tray lives as long as the app

// `id` arrives as a bare character pointer and its length is found by the terminating zero, so the
// ids in `kTrayItems` must stay null-terminated literals.
void on_item_activate(GtkMenuItem*, gpointer id) {
  if (tray_state) on_tray_menu_event(*tray_state->app, static_cast<const char*>(id));
}

// The indicator takes icons by name from a folder: write the picture where it can find it.
Result<std::string> write_icon(GdkPixbuf* image, const std::string& folder) {
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return fail("cannot create {}", folder);
  std::string file = folder + "/" + kIconName + ".png";
  GError* error = nullptr;
  if (!gdk_pixbuf_save(image, file.c_str(), "png", &error, nullptr)) {
    std::string message = error->message;
    g_error_free(error);
    return fail("cannot write the tray icon: {}", message);
  }
  // The folder, not the file, goes back: the caller passes it as the icon theme path and names the
  // icon separately.
  return folder;
}

}  // namespace

// The caller owns the returned reference and must release it.
GdkPixbuf* tray_icon_image(std::span<const uint8_t> emblem_png, const context::Icon& fallback) {
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
  GdkPixbuf* image = nullptr;
  if (loader && gdk_pixbuf_loader_write(loader, emblem_png.data(), emblem_png.size(), &error) &&
      gdk_pixbuf_loader_close(loader, &error)) {
    image = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns its pixbuf; this reference keeps the image alive once the loader is
    // released.
    if (image) g_object_ref(image);
  } else if (loader) {
    // A loader has to be closed before its last reference goes. No error is collected here because
    // `error` may already be set, and GLib does not allow writing over one.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  if (loader) g_object_unref(loader);
  if (image) return image;
  std::fprintf(stderr, "[tray] failed to load emblem icon: %s\n", error ? error->message : "no image");
  if (error) g_error_free(error);
  if (fallback.rgba.empty()) return nullptr;
  GBytes* bytes = g_bytes_new(fallback.rgba.data(), fallback.rgba.size());
  // Four bytes per pixel and no padding between rows: a 32 pixel wide icon has rows of 128 bytes.
  // The pixbuf keeps its own reference to `bytes`.
  image = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, fallback.width, fallback.height,
                                    fallback.width * 4);
  g_bytes_unref(bytes);
  return image;
}

Result<void> build_tray(framework::Application& app) {
  auto* state = new TrayState{&app};
  state->menu = gtk_menu_new();
  for (const auto& item : kTrayItems) {
    GtkWidget* widget = gtk_menu_item_new_with_label(std::string(item.text).c_str());
    if (!widget) return fail("cannot create the tray item {}", item.id);
    gtk_widget_set_sensitive(widget, TRUE);
    // The ids are string literals: they outlive the menu.
    g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate), const_cast<char*>(item.id.data()));
    gtk_menu_shell_append(GTK_MENU_SHELL(state->menu), widget);
    state->items.emplace_back(std::string(item.id), widget);
  }
  // GTK 3 creates menu items hidden, so they must be shown to appear in the menu.
  gtk_widget_show_all(state->menu);

  // The icon name starts empty and is set below, once the picture has been written.
  state->indicator = app_indicator_new(kIndicatorId, "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!state->indicator) return fail("cannot create the tray icon");
  app_indicator_set_menu(state->indicator, GTK_MENU(state->menu));
  // The indicator protocol has no tooltip; its title is what tray hosts show on hover.
  app_indicator_set_title(state->indicator, kTrayTooltip);

  GdkPixbuf* image = tray_icon_image(context::tray_emblem_png(), app.context().default_window_icon);
  if (image) {
    auto folder = write_icon(image, app.paths().cache_dir + "/tray");
    g_object_unref(image);
    if (folder) {
      app_indicator_set_icon_theme_path(state->indicator, folder.value().c_str());
      app_indicator_set_icon_full(state->indicator, kIconName, kTrayTooltip);
    } else {
      // A read-only or full cache folder costs the tray its picture, not the app its start.
      std::fprintf(stderr, "[tray] %s; the tray shows no icon of its own\n", folder.error().c_str());
    }
  }
  // A new indicator is passive, which tray hosts keep out of sight until it is made active.
  app_indicator_set_status(state->indicator, APP_INDICATOR_STATUS_ACTIVE);
  tray_state = state;
  return {};
}

desktop::Json tray_description() {
  desktop::Json items = desktop::Json::array();
  if (!tray_state) return nullptr;
  for (auto& [id, widget] : tray_state->items)
    items.push_back({{"id", id},
                     {"text", gtk_menu_item_get_label(GTK_MENU_ITEM(widget))},
                     {"enabled", static_cast<bool>(gtk_widget_get_sensitive(widget))}});
  const char* title = app_indicator_get_title(tray_state->indicator);
  const char* icon = app_indicator_get_icon(tray_state->indicator);
  return {{"items", items}, {"tooltip", title ? title : ""}, {"icon", icon ? icon : ""}};
}

bool activate_tray_item(std::string_view id) {
  if (!tray_state) return false;
  for (auto& [item_id, widget] : tray_state->items) {
    if (item_id != id) continue;
    // Emits "activate" synchronously, so the item's action has run by the time this returns true.
    gtk_menu_item_activate(GTK_MENU_ITEM(widget));
    return true;
  }
  return false;
}

void on_tray_menu_event(framework::Application& app, std::string_view id) {
  // The event goes out even when the main window is closed; in that case toggling does nothing
  // more, since only "open" builds the window again.
  if (id == "toggle_overlay") app.app().emit(kTrayToggleEvent, "null");
  if (id == "toggle_overlay" || id == "open") {
    framework::Window* main = app.find_window("main");
    // Closed while another window kept the app running: "Open Merrowin" is
    // the way back, so it builds the main window again as configured.
    if (!main && id == "open") {
      auto created = app.create_configured_window("main");
      if (!created) std::fprintf(stderr, "[tray] cannot open the main window: %s\n", created.error().c_str());
      else main = created.value();
    }
    if (main) {
      main->show();
      main->focus();
    }
    return;
  }
  // An id that matches none of these cases is ignored.
  if (id == "quit") app.exit(0);
}

}  // namespace merrowin
