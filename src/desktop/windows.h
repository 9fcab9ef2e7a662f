#pragma once
// Running apps and their windows.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/mod/app_handle.h"
#include "desktop/mod/records.h"
#include "desktop/mod/result.h"

namespace merrowin::desktop::windows {

Result<std::vector<WindowInfo>> list_windows_blocking(const std::optional<std::string>& app_filter);
Result<std::vector<AppInfo>> list_apps_blocking();
Result<void> focus_window_blocking(const std::string& app_name, const std::optional<std::string>& window_title);
Result<void> open_app_blocking(const std::string& name);
Result<void> close_app_blocking(const std::string& name, std::optional<bool> force);

}  // namespace merrowin::desktop::windows
