#pragma once
// Accessibility trees, hit testing, pressing, element references and waiting.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "base/records.h"
#include "base/result.h"

namespace merrowin::platform {
struct SessionFailure;
}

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

// The one error text for automation that failed: "AUTOMATION_DENIED: " and
// the context when the desktop refuses automation (the pages look for that
// word), otherwise the context, ": " and the trimmed detail.
std::string map_automation_error(std::string_view context, const platform::SessionFailure& failure);

// The centre of the first node, in pre-order, carrying the ref id and both a
// position and a size.
std::optional<ElementPosition> find_ref(const std::vector<UIElement>& tree, const std::string& ref_id);

// Some node's title contains the text (case-sensitive).
bool find_element_by_title(const std::vector<UIElement>& tree, const std::string& text);

// Interactive roles: the script tree judges by role alone; the native test
// also accepts two more roles and elements offering a press-like action.
bool is_script_interactive_role(std::string_view role);
bool is_native_interactive(std::string_view role, const std::optional<std::vector<std::string>>& actions);

namespace fuzzy_match {
// ASCII letters and digits only, lower-cased.
std::string norm(std::string_view text);
}  // namespace fuzzy_match

}  // namespace merrowin::desktop::accessibility
