#include "desktop/accessibility.h"

// Placeholder until this area is built for Linux: every operation answers
// a clear error that names it.

namespace merrowin::desktop::accessibility {

bool check_accessibility_permission() {  return false; }
bool desk_request_accessibility_permission() {  return false; }
bool check_automation_permission_blocking() {  return false; }
bool enable_deep_ax(int32_t pid) { (void)pid; return false; }
Result<std::vector<UIElement>> get_ui_elements_blocking(const std::string& app_name, std::optional<bool> interactive_only, std::optional<uint32_t> max_depth) { (void)app_name;(void)interactive_only;(void)max_depth; return fail("get_ui_elements_blocking is not available yet"); }
Result<std::vector<UIElement>> native_tree(int32_t pid, uint32_t max_depth) { (void)pid;(void)max_depth; return fail("native_tree is not available yet"); }
Result<std::optional<HitElement>> element_at(double x, double y, std::optional<int32_t> pid) { (void)x;(void)y;(void)pid; return fail("element_at is not available yet"); }
Result<PressOutcome> press_at(double x, double y, std::optional<int32_t> pid, const std::optional<std::string>& expected_title) { (void)x;(void)y;(void)pid;(void)expected_title; return fail("press_at is not available yet"); }
Result<std::string> click_ref_blocking(const std::string& ref_id, const std::optional<std::string>& app_name) { (void)ref_id;(void)app_name; return fail("click_ref_blocking is not available yet"); }
Result<std::string> wait_for_blocking(const std::string& condition, const std::string& value, const std::optional<std::string>& app_name, std::optional<uint64_t> timeout_ms) { (void)condition;(void)value;(void)app_name;(void)timeout_ms; return fail("wait_for_blocking is not available yet"); }

}  // namespace merrowin::desktop::accessibility
