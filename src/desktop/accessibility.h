#pragma once
// Accessibility trees, hit testing, pressing, element references and waiting.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/mod/app_handle.h"
#include "desktop/mod/records.h"
#include "desktop/mod/result.h"

namespace merrowin::desktop::accessibility {

bool check_accessibility_permission();
bool desk_request_accessibility_permission();
bool check_automation_permission_blocking();
bool enable_deep_ax(int32_t pid);
Result<std::vector<UIElement>> get_ui_elements_blocking(const std::string& app_name, std::optional<bool> interactive_only, std::optional<uint32_t> max_depth);
Result<std::vector<UIElement>> native_tree(int32_t pid, uint32_t max_depth);
Result<std::optional<HitElement>> element_at(double x, double y, std::optional<int32_t> pid);
Result<PressOutcome> press_at(double x, double y, std::optional<int32_t> pid, const std::optional<std::string>& expected_title);
Result<std::string> click_ref_blocking(const std::string& ref_id, const std::optional<std::string>& app_name);
Result<std::string> wait_for_blocking(const std::string& condition, const std::string& value, const std::optional<std::string>& app_name, std::optional<uint64_t> timeout_ms);

}  // namespace merrowin::desktop::accessibility
