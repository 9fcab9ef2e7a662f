/*
 * Answers which windows and apps are open and which window the user has in front. Each listing
 * opens the window system, names the ordinary windows and turns them into window or app records;
 * the managed list is tried first, and the window tree when that fails or yields no records. The
 * front window is worked out against the same list, so that a focused window of this process gives
 * way to one of the user's. No state is kept here between calls; the history of active windows
 * comes from the platform.
 */
#include "desktop/windows.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "desktop/windows_naming.h"
#include "platform/active_window_history.h"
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

std::vector<WindowInfo> window_records(const std::vector<NamedWindow>& windows, const std::string& filter,
                                       std::optional<uint32_t> front) {
  // A filter matches part of the listed name, or any whole name another
  // command gave for the app (its WM_CLASS, program or accessibility name).
  std::vector<NamedWindow> kept;
  for (const auto& named : windows) {
    if (filter.empty() || lower(named.app_name).find(lower(filter)) != std::string::npos || names_app(named, filter))
      kept.push_back(named);
  }
  // Tried only when the first pass kept nothing, so a direct match on the filter always wins over
  // this lookup.
  if (kept.empty() && !filter.empty()) kept = windows_named(windows, filter);
  std::vector<WindowInfo> out;
  for (const auto& named : kept) {
    const auto& w = named.window;
    // Dropped after the filter, so a match that is off screen leaves the result empty rather than
    // widening the search.
    if (!w.on_screen) continue;
    out.push_back(WindowInfo{w.id, named.app_name, w.title, w.x, w.y, w.width, w.height, w.on_screen});
  }
  // Windows kept above the rest (our edge handle) come first in the stacking
  // order; the user's front window leads the list.
  auto first = std::find_if(out.begin(), out.end(), [&](const WindowInfo& w) { return front && w.window_id == *front; });
  // Moves one entry and keeps the order of the rest: with C in front, A B C D becomes C A B D.
  if (first != out.end()) std::rotate(out.begin(), first, first + 1);
  return out;
}

// One record per process, in the order of each app's frontmost window.
std::vector<AppInfo> app_records(const std::vector<NamedWindow>& windows, std::optional<uint32_t> front) {
  std::vector<AppInfo> out;
  std::vector<std::string> seen_keys;
  for (const auto& named : windows) {
    const auto& w = named.window;
    // Windows without a known process id share the key of their app name; otherwise they would all
    // merge into one app under pid 0.
    std::string key = w.pid != 0 ? fmt::format("pid:{}", w.pid) : "name:" + named.app_name;
    bool frontmost = front && *front == w.id;
    auto seen = std::find(seen_keys.begin(), seen_keys.end(), key);
    if (seen != seen_keys.end()) {
      // The record comes from the app's first window, but a later window may be the front one, so
      // its flag is merged in.
      out[static_cast<size_t>(seen - seen_keys.begin())].is_frontmost |= frontmost;
      continue;
    }
    seen_keys.push_back(key);
    out.push_back(AppInfo{named.app_name, named.bundle_id, w.pid, frontmost});
  }
  return out;
}

std::optional<uint32_t> front_of(platform::WindowSystem& system,
                                 const std::vector<NamedWindow>& windows) {
  platform::follow_active_window();
  return user_front_window(system.active_window(), windows, platform::active_window_history(),
                           static_cast<uint32_t>(getpid()));
}

}  // namespace

// Keeps the active window unless it belongs to `own_pid`. Then the first history entry that is
// still listed, on screen and foreign wins, and after that the first such window in the list. With
// 7 ours and active and a history of 7, 4, 9, the answer is 4, or 9 if 4 has closed.
std::optional<uint32_t> user_front_window(std::optional<uint32_t> active,
                                          const std::vector<NamedWindow>& windows,
                                          const std::vector<uint32_t>& history, uint32_t own_pid) {
  auto find = [&](uint32_t id) -> const NamedWindow* {
    for (const auto& named : windows)
      if (named.window.id == id) return &named;
    return nullptr;
  };
  auto theirs = [&](const NamedWindow& named) {
    return named.window.on_screen && named.window.pid != own_pid;
  };
  if (!active) return std::nullopt;
  const NamedWindow* current = find(*active);
  // An active window missing from the list is passed on as it is, since nothing shows it to be
  // ours.
  if (!current || current->window.pid != own_pid) return active;
  for (uint32_t id : history)
    if (const NamedWindow* earlier = find(id); earlier && theirs(*earlier)) return id;
  for (const auto& named : windows)
    if (theirs(named)) return named.window.id;
  return std::nullopt;
}

// A failed listing and a desktop with no front app both give nothing; the caller cannot tell them
// apart.
std::optional<AppInfo> frontmost_app() {
  auto apps = list_apps_blocking();
  if (!apps) return std::nullopt;
  for (const auto& app : apps.value())
    if (app.is_frontmost) return app;
  return std::nullopt;
}

// Falls back on an empty list as well as on a failure, and prints no note for either.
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
    auto records =
        window_records(managed.value(), filter, front_of(*system.value(), managed.value()));
    // Empty records also lead to the tree, so a filter that matches no managed window is tried
    // there before an empty list is returned.
    if (!records.empty()) return records;
  }
  auto tree = application_windows(*system.value(), true, nullptr);
  if (!tree.ok()) return fail("Window listing failed: {}", tree.error());
  return window_records(tree.value(), filter, front_of(*system.value(), tree.value()));
}

Result<std::vector<AppInfo>> list_apps_blocking() {
  auto system = platform::open_window_system();
  if (!system.ok()) return fail("Failed to list apps: {}", system.error());
  auto managed = application_windows(*system.value(), false, "native app list failed");
  if (managed.ok()) {
    auto records = app_records(managed.value(), front_of(*system.value(), managed.value()));
    if (!records.empty()) return records;
  }
  auto tree = application_windows(*system.value(), true, nullptr);
  if (!tree.ok()) return fail("App listing failed: {}", tree.error());
  return app_records(tree.value(), front_of(*system.value(), tree.value()));
}

// Gives each process id once, in window order; failures give an empty list, and windows with pid 0
// are skipped because they name no process.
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
