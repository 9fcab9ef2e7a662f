#include "desktop/windows.h"

// Placeholder until this area is built for Linux: every operation answers
// a clear error that names it.

namespace merrowin::desktop::windows {

Result<std::vector<WindowInfo>> list_windows_blocking(const std::optional<std::string>& app_filter) { (void)app_filter; return fail("list_windows_blocking is not available yet"); }
Result<std::vector<AppInfo>> list_apps_blocking() {  return fail("list_apps_blocking is not available yet"); }
Result<void> focus_window_blocking(const std::string& app_name, const std::optional<std::string>& window_title) { (void)app_name;(void)window_title; return fail("focus_window_blocking is not available yet"); }
Result<void> open_app_blocking(const std::string& name) { (void)name; return fail("open_app_blocking is not available yet"); }
Result<void> close_app_blocking(const std::string& name, std::optional<bool> force) { (void)name;(void)force; return fail("close_app_blocking is not available yet"); }

}  // namespace merrowin::desktop::windows
