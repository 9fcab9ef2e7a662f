#pragma once
// Running apps and their windows.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/app_handle.h"
#include "base/records.h"
#include "base/result.h"

namespace merrowin::desktop::windows {

Result<std::vector<WindowInfo>> list_windows_blocking(const std::optional<std::string>& app_filter);
Result<std::vector<AppInfo>> list_apps_blocking();
Result<void> focus_window_blocking(const std::string& app_name, const std::optional<std::string>& window_title);
Result<void> open_app_blocking(const std::string& name);
Result<void> close_app_blocking(const std::string& name, std::optional<bool> force);

// The app of the user's front window (never this program while the user types
// to it: see `user_front_window`); none when no window is active.
std::optional<AppInfo> frontmost_app();

// The processes of the app a page names by any name a listing handed out
// (desktop entry name or id, WM_CLASS class or instance, program,
// accessibility name), front to back; empty when none runs.
std::vector<uint32_t> app_processes(const std::string& name);

// Activates the app's frontmost window and waits until it holds the keyboard
// focus; answers that window. Fails with a text for the page when the app has
// no window or the focus did not arrive within `timeout`.
Result<uint32_t> activate_app_for_input(const std::string& app_name, std::chrono::milliseconds timeout);

}  // namespace merrowin::desktop::windows
