/*
 * Lists the desktop entries that GIO knows and launches one by its id. Ids leave installed_apps
 * without the ".desktop" ending, and launch_installed_app appends it again before the lookup, so a
 * listed id can be passed straight back.
 */
#include "platform/app_catalog.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <memory>

namespace merrowin::platform {
namespace {

constexpr std::string_view kDesktopSuffix = ".desktop";

std::string without_desktop_suffix(std::string id) {
  // The strict comparison keeps an id that is nothing but the suffix from becoming empty;
  // "maps.desktop" becomes "maps".
  if (id.size() > kDesktopSuffix.size() && id.ends_with(kDesktopSuffix)) {
    id.resize(id.size() - kDesktopSuffix.size());
  }
  return id;
}

std::string base_name(const char* path) {
  // An entry may have no executable, which gives an empty name; "/usr/bin/maps" gives "maps".
  if (path == nullptr) return {};
  std::string text(path);
  auto slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

}  // namespace

std::vector<InstalledApp> installed_apps() {
  std::vector<InstalledApp> out;
  GList* all = g_app_info_get_all();
  for (GList* item = all; item != nullptr; item = item->next) {
    auto* info = G_APP_INFO(item->data);
    if (!G_IS_DESKTOP_APP_INFO(info)) continue;
    // These strings belong to the GAppInfo, so they are copied into the InstalledApp before the
    // list is freed below.
    const char* id = g_app_info_get_id(info);
    const char* name = g_app_info_get_name(info);
    if (id == nullptr || name == nullptr) continue;
    InstalledApp app;
    app.id = without_desktop_suffix(id);
    app.name = name;
    app.executable = base_name(g_app_info_get_executable(info));
    const char* wm_class = g_desktop_app_info_get_startup_wm_class(G_DESKTOP_APP_INFO(info));
    if (wm_class != nullptr) app.startup_wm_class = wm_class;
    out.push_back(std::move(app));
  }
  g_list_free_full(all, g_object_unref);
  return out;
}

Result<void> launch_installed_app(const std::string& id) {
  std::string desktop_id = id + std::string(kDesktopSuffix);
  GDesktopAppInfo* info = g_desktop_app_info_new(desktop_id.c_str());
  if (info == nullptr) return fail("no installed application has the id '{}'", id);
  GError* error = nullptr;
  gboolean launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
  g_object_unref(info);
  if (!launched) {
    // The text is copied first because clearing the error frees it.
    std::string message = error != nullptr ? error->message : "launch failed";
    g_clear_error(&error);
    return fail(message);
  }
  return {};
}

}  // namespace merrowin::platform
