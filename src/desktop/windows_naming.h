#pragma once
// How a top-level window is tied to an application name: the installed
// desktop entry first, then WM_CLASS, then the program the process runs.

#include <optional>
#include <string>
#include <vector>

#include "platform/app_catalog.h"
#include "platform/window_system.h"

namespace merrowin::desktop::windows {

struct NamedWindow {
  platform::TopLevelWindow window;
  std::string app_name;
  std::optional<std::string> bundle_id;  // the desktop entry id
  std::string executable;                // base name of /proc/<pid>/exe, may be empty
};

// Names each window; windows that cannot be named at all are dropped.
std::vector<NamedWindow> name_windows(const std::vector<platform::TopLevelWindow>& windows,
                                      const std::vector<platform::InstalledApp>& catalog);

// The name this program's own windows carry in every listing.
inline constexpr char kOwnAppName[] = "Merrowin";

// Whether a name given by a page means this window's app: its name, desktop
// entry id, WM_CLASS class or instance, or program, compared without letter
// case. Every name a listing hands out for the app is accepted here.
bool names_app(const NamedWindow& window, const std::string& name);

// The windows of the app a page names: by any name `names_app` accepts, or
// else by the app's accessibility name, resolved through its process id.
std::vector<NamedWindow> windows_named(const std::vector<NamedWindow>& windows, const std::string& name);

std::string lower(std::string text);

// The window the user means by "the front window": the active one, unless it
// is one of `own_pid`'s (the user is typing to us); then the newest window of
// the active-window history (newest first) that is not ours and is still
// shown, and without one, the frontmost shown window that is not ours.
std::optional<uint32_t> user_front_window(std::optional<uint32_t> active,
                                          const std::vector<NamedWindow>& windows,
                                          const std::vector<uint32_t>& history, uint32_t own_pid);

// The named application windows, front to back: the window manager's list,
// or the window tree when that is missing or empty.
Result<std::vector<NamedWindow>> named_windows(platform::WindowSystem& system);

}  // namespace merrowin::desktop::windows
