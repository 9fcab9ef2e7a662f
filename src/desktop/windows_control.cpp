// Focusing, opening and closing applications.

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "desktop/windows.h"
#include "desktop/windows_naming.h"
#include "platform/app_catalog.h"
#include "platform/process_table.h"
#include "platform/window_system.h"

namespace merrowin::desktop::windows {
namespace {

constexpr auto kFocusSettle = std::chrono::milliseconds(1000);
constexpr auto kFocusPoll = std::chrono::milliseconds(10);
constexpr auto kKillWait = std::chrono::milliseconds(2000);

std::vector<NamedWindow> windows_of(const std::vector<NamedWindow>& windows, const std::string& app_name) {
  return windows_named(windows, app_name);
}

bool wait_until(std::chrono::milliseconds timeout, const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kFocusPoll);
  }
  return true;
}

// The processes a forced quit ends: those that own the app's windows, and
// nothing else: a child that runs the same program may be another app's
// (a separate browser profile, a server the app started), so it is spared.
// Never this program and never another user's process.
std::vector<uint32_t> processes_to_end(const std::vector<NamedWindow>& windows) {
  std::vector<uint32_t> out;
  for (const auto& w : windows) {
    uint32_t pid = w.window.pid;
    if (pid <= 1 || pid == static_cast<uint32_t>(getpid())) continue;
    if (!platform::process_is_ours(pid)) continue;
    if (std::find(out.begin(), out.end(), pid) == out.end()) out.push_back(pid);
  }
  return out;
}

}  // namespace

Result<void> focus_window_blocking(const std::string& app_name, const std::optional<std::string>& window_title) {
  auto system = platform::open_window_system();
  if (!system.ok()) return fail("Failed to focus window: {}", system.error());
  auto& ws = *system.value();
  auto all = named_windows(ws);
  if (!all.ok()) return fail("Focus failed: {}", all.error());
  auto mine = windows_of(all.value(), app_name);
  if (mine.empty()) return fail("Focus failed: App not found: {}", echo(app_name));
  // Without a matching title the app's frontmost window is activated alone.
  const NamedWindow* target = &mine.front();
  if (window_title) {
    auto titled = std::find_if(mine.begin(), mine.end(), [&](const NamedWindow& w) {
      return w.window.title.find(*window_title) != std::string::npos;
    });
    if (titled != mine.end()) target = &*titled;
  }
  uint32_t id = target->window.id;
  auto activated = ws.activate(id);
  if (!activated.ok()) return fail("Focus failed: {}", activated.error());
  // The window manager acts asynchronously; give it a moment so that the next
  // action of a plan lands in this window.
  wait_until(kFocusSettle, [&] { return ws.active_window() == id; });
  return {};
}

Result<uint32_t> activate_app_for_input(const std::string& app_name, std::chrono::milliseconds timeout) {
  auto system = platform::open_window_system();
  if (!system.ok()) return std::move(system).take_error();
  auto& ws = *system.value();
  auto all = named_windows(ws);
  if (!all.ok()) return std::move(all).take_error();
  auto mine = windows_of(all.value(), app_name);
  if (mine.empty()) return fail("App not found: {}", echo(app_name));
  uint32_t id = mine.front().window.id;
  auto focused = [&] { return ws.active_window() == id && ws.has_keyboard_focus(id); };
  if (focused()) return id;
  MW_TRY_VOID(ws.activate(id));
  if (!wait_until(timeout, focused)) return fail("'{}' did not take the keyboard focus", echo(app_name));
  return id;
}

Result<void> open_app_blocking(const std::string& name) {
  // Only an installed desktop application is opened: the name is looked up
  // among the desktop entries and never used as a path or a command line.
  auto catalog = platform::installed_apps();
  std::string wanted = lower(name);
  auto by_name = std::find_if(catalog.begin(), catalog.end(),
                              [&](const platform::InstalledApp& a) { return lower(a.name) == wanted; });
  if (by_name != catalog.end()) {
    auto launched = platform::launch_installed_app(by_name->id);
    if (launched.ok()) return {};
    return fail("Failed to open app: {}", launched.error());
  }
  std::string id = name.ends_with(".desktop") ? name.substr(0, name.size() - 8) : name;
  auto by_id = std::find_if(catalog.begin(), catalog.end(),
                            [&](const platform::InstalledApp& a) { return a.id == id; });
  if (by_id == catalog.end()) {
    // The other names a listing hands out for a running app: its WM_CLASS
    // (the entry's StartupWMClass or its id's last part) or its program.
    by_id = std::find_if(catalog.begin(), catalog.end(), [&](const platform::InstalledApp& a) {
      auto last_part = a.id.substr(a.id.rfind('.') == std::string::npos ? 0 : a.id.rfind('.') + 1);
      return (!a.startup_wm_class.empty() && lower(a.startup_wm_class) == wanted) || lower(last_part) == wanted ||
             (!a.executable.empty() && lower(a.executable) == wanted);
    });
  }
  if (by_id == catalog.end()) {
    return fail("Could not open app '{}': no installed application has this name or id", echo(name));
  }
  auto launched = platform::launch_installed_app(by_id->id);
  if (!launched.ok()) return fail("Failed to open app by bundle ID: {}", launched.error());
  return {};
}

Result<void> close_app_blocking(const std::string& name, std::optional<bool> force) {
  auto system = platform::open_window_system();
  if (!system.ok()) return fail("Failed to close app: {}", system.error());
  auto& ws = *system.value();
  auto all = named_windows(ws);
  if (!all.ok()) return fail("Close failed: {}", all.error());
  auto mine = windows_of(all.value(), name);
  if (mine.empty()) return fail("Close failed: App not found: {}", echo(name));

  if (!force.value_or(false)) {
    for (const auto& w : mine) {
      auto asked = ws.request_close(w.window.id);
      if (!asked.ok()) return fail("Close failed: {}", asked.error());
    }
    return {};
  }

  auto pids = processes_to_end(mine);
  if (pids.empty()) return fail("Close failed: no process of '{}' can be ended by this user", echo(name));
  auto failed = platform::kill_and_wait(pids, kKillWait);
  if (!failed.empty()) return fail("Close failed: could not end process {}", failed.front());
  return {};
}

}  // namespace merrowin::desktop::windows
