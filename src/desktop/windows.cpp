#include "desktop/windows.h"

#include <fmt/format.h>

#include <cstdio>

#include "desktop/windows_naming.h"
#include "platform/app_catalog.h"
#include "platform/window_system.h"

namespace merrowin::desktop::windows {
namespace {

// The window manager's client list is the direct way; without a window
// manager, or when it shows nothing, the window tree is walked instead.
Result<std::vector<NamedWindow>> application_windows(platform::WindowSystem& system, bool fallback,
                                                      const char* failure_note) {
  auto windows = fallback ? system.tree_windows() : system.managed_windows();
  if (!windows.ok()) {
    if (failure_note != nullptr) {
      fmt::print(stderr, "[windows] {}, falling back to the window tree: {}\n", failure_note, windows.error());
    }
    return std::move(windows).take_error();
  }
  std::vector<platform::TopLevelWindow> ordinary;
  for (auto& w : windows.value()) {
    if (w.ordinary) ordinary.push_back(std::move(w));
  }
  return name_windows(ordinary, platform::installed_apps());
}

std::vector<WindowInfo> window_records(const std::vector<NamedWindow>& windows, const std::string& filter) {
  // A filter matches part of the listed name, or any whole name another
  // command gave for the app (its WM_CLASS, program or accessibility name).
  std::vector<NamedWindow> kept;
  for (const auto& named : windows) {
    if (filter.empty() || lower(named.app_name).find(lower(filter)) != std::string::npos || names_app(named, filter))
      kept.push_back(named);
  }
  if (kept.empty() && !filter.empty()) kept = windows_named(windows, filter);
  std::vector<WindowInfo> out;
  for (const auto& named : kept) {
    const auto& w = named.window;
    if (!w.on_screen) continue;
    out.push_back(WindowInfo{w.id, named.app_name, w.title, w.x, w.y, w.width, w.height, w.on_screen});
  }
  return out;
}

// One record per process, in the order of each app's frontmost window.
std::vector<AppInfo> app_records(const std::vector<NamedWindow>& windows, std::optional<uint32_t> active) {
  std::vector<AppInfo> out;
  std::vector<std::string> seen_keys;
  for (const auto& named : windows) {
    const auto& w = named.window;
    std::string key = w.pid != 0 ? fmt::format("pid:{}", w.pid) : "name:" + named.app_name;
    bool frontmost = active && *active == w.id;
    auto seen = std::find(seen_keys.begin(), seen_keys.end(), key);
    if (seen != seen_keys.end()) {
      out[static_cast<size_t>(seen - seen_keys.begin())].is_frontmost |= frontmost;
      continue;
    }
    seen_keys.push_back(key);
    out.push_back(AppInfo{named.app_name, named.bundle_id, w.pid, frontmost});
  }
  return out;
}

}  // namespace

Result<std::vector<NamedWindow>> named_windows(platform::WindowSystem& system) {
  auto managed = application_windows(system, false, nullptr);
  if (managed.ok() && !managed.value().empty()) return managed;
  return application_windows(system, true, nullptr);
}

Result<std::vector<WindowInfo>> list_windows_blocking(const std::optional<std::string>& app_filter) {
  auto system = platform::open_window_system();
  if (!system.ok()) return fail("Failed to list windows: {}", system.error());
  std::string filter = app_filter.value_or("");
  auto managed = application_windows(*system.value(), false, "native list failed");
  if (managed.ok()) {
    auto records = window_records(managed.value(), filter);
    if (!records.empty()) return records;
  }
  auto tree = application_windows(*system.value(), true, nullptr);
  if (!tree.ok()) return fail("Window listing failed: {}", tree.error());
  return window_records(tree.value(), filter);
}

Result<std::vector<AppInfo>> list_apps_blocking() {
  auto system = platform::open_window_system();
  if (!system.ok()) return fail("Failed to list apps: {}", system.error());
  auto active = system.value()->active_window();
  auto managed = application_windows(*system.value(), false, "native app list failed");
  if (managed.ok()) {
    auto records = app_records(managed.value(), active);
    if (!records.empty()) return records;
  }
  auto tree = application_windows(*system.value(), true, nullptr);
  if (!tree.ok()) return fail("App listing failed: {}", tree.error());
  return app_records(tree.value(), active);
}

std::vector<uint32_t> app_processes(const std::string& name) {
  std::vector<uint32_t> pids;
  auto system = platform::open_window_system();
  if (!system.ok()) return pids;
  auto all = named_windows(*system.value());
  if (!all.ok()) return pids;
  for (const auto& w : windows_named(all.value(), name))
    if (w.window.pid != 0 && std::find(pids.begin(), pids.end(), w.window.pid) == pids.end())
      pids.push_back(w.window.pid);
  return pids;
}

}  // namespace merrowin::desktop::windows
