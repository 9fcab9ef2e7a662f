// Acting on a ref id from a fresh tree, and waiting for an element, a window
// or an application to appear.

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/shared_reading.h"
#include "desktop/accessibility.h"
#include "desktop/accessibility_text.h"
#include "desktop/mouse.h"
#include "desktop/windows.h"
#include "platform/accessibility_tree.h"

namespace merrowin::desktop::accessibility {
namespace {

constexpr uint32_t kClickRefDepth = 10;
constexpr uint32_t kWaitNativeDepth = 8;
constexpr uint32_t kWaitScriptDepth = 6;
constexpr uint64_t kDefaultTimeoutMs = 10000;
constexpr auto kPollInterval = std::chrono::milliseconds(150);
// Outstanding waits share one listing of the desktop at a time: 64 waits would otherwise open 400
// connections to the X server a second and slow every other command. Shorter than the poll
// interval, so one wait alone reads afresh at every poll.
constexpr auto kListingFreshFor = std::chrono::milliseconds(100);

const UIElement* first_with_ref(const std::vector<UIElement>& nodes, const std::string& ref_id) {
  for (const auto& node : nodes) {
    if (node.ref_id == ref_id && node.position && node.size) return &node;
    if (const auto* found = first_with_ref(node.children, ref_id)) return found;
  }
  return nullptr;
}

// The user's front app, never this program while the user types to it.
Result<std::string> frontmost_application_name() {
  // Read before the accessibility thread is asked: the listing must not run inside its job.
  auto front = windows::frontmost_app();
  return platform::with_accessibility(
      [&](platform::AccessibilityTree& tree) -> Result<std::string> {
        std::optional<platform::RunningApplication> app;
        if (front && front->pid > 0) app = tree.application(static_cast<int32_t>(front->pid));
        if (!app || app->name.empty()) return fail("No frontmost application found");
        return app->name;
      });
}

std::optional<int32_t> process_of(const std::string& app_name) {
  // Any whole name of the app first, the same way every command resolves it.
  auto named = windows::app_processes(app_name);
  if (!named.empty()) return static_cast<int32_t>(named.front());
  auto apps = windows::list_apps_blocking();
  if (!apps) return std::nullopt;
  std::string wanted = lower(app_name);
  for (const auto& app : apps.value())
    if (lower(app.name) == wanted) return static_cast<int32_t>(app.pid);
  for (const auto& app : apps.value())
    if (lower(app.name).find(wanted) != std::string::npos) return static_cast<int32_t>(app.pid);
  return std::nullopt;
}

bool element_present(const std::string& value, const std::string& app_name, std::optional<int32_t> pid) {
  if (pid) {
    auto tree = native_tree(*pid, kWaitNativeDepth);
    if (tree) return find_element_by_title(tree.value(), value);
  }
  auto tree = get_ui_elements_blocking(app_name, true, kWaitScriptDepth);
  return tree && find_element_by_title(tree.value(), value);
}

bool window_present(const std::string& value) {
  static SharedReading<Result<std::vector<WindowInfo>>> listing(
      kListingFreshFor, [] { return windows::list_windows_blocking(std::nullopt); });
  auto windows = listing.get();
  if (!windows) return false;
  return std::any_of(windows.value().begin(), windows.value().end(),
                     [&](const WindowInfo& window) { return window.title.find(value) != std::string::npos; });
}

bool app_running(const std::string& value) {
  static SharedReading<Result<std::vector<AppInfo>>> listing(
      kListingFreshFor, [] { return windows::list_apps_blocking(); });
  auto apps = listing.get();
  if (!apps) return false;
  std::string wanted = lower(value);
  return std::any_of(apps.value().begin(), apps.value().end(),
                     [&](const AppInfo& app) { return lower(app.name).find(wanted) != std::string::npos; });
}

}  // namespace

std::optional<ElementPosition> find_ref(const std::vector<UIElement>& tree, const std::string& ref_id) {
  const UIElement* node = first_with_ref(tree, ref_id);
  if (!node) return std::nullopt;
  return ElementPosition{node->position->x + node->size->width / 2, node->position->y + node->size->height / 2};
}

bool find_element_by_title(const std::vector<UIElement>& tree, const std::string& text) {
  for (const auto& node : tree) {
    if (node.title && node.title->find(text) != std::string::npos) return true;
    if (find_element_by_title(node.children, text)) return true;
  }
  return false;
}

Result<std::string> click_ref_blocking(const std::string& ref_id, const std::optional<std::string>& app_name) {
  std::string application = app_name && !app_name->empty() ? *app_name : MW_TRY(frontmost_application_name());
  auto tree = MW_TRY(get_ui_elements_blocking(application, true, kClickRefDepth));
  auto centre = find_ref(tree, ref_id);
  if (!centre) return fail("Ref '{}' not found in {} AX tree", echo(ref_id), echo(application));
  // The mouse's own click, defaults and error texts included.
  MW_TRY_VOID(mouse::mouse_click_blocking(centre->x, centre->y, std::nullopt, std::nullopt, std::nullopt));
  return fmt::format("Clicked {} at ({:.0f}, {:.0f})", echo(ref_id), centre->x, centre->y);
}

Result<std::string> wait_for_blocking(const std::string& condition, const std::string& value,
                                      const std::optional<std::string>& app_name, std::optional<uint64_t> timeout_ms) {
  const auto start = std::chrono::steady_clock::now();
  const uint64_t timeout = timeout_ms.value_or(kDefaultTimeoutMs);
  if (condition != "element" && condition != "window" && condition != "app")
    return fail("Unknown condition type: '{}'. Use: element, window, app", echo(condition));
  std::optional<std::string> app = app_name;
  // An element is looked for in the user's front app when none is named.
  if (condition == "element" && (!app || app->empty())) {
    auto front = frontmost_application_name();
    app = front ? std::optional(front.value()) : std::nullopt;
  }
  std::optional<int32_t> pid;
  if (app) pid = process_of(*app);

  for (;;) {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (static_cast<uint64_t>(elapsed.count()) > timeout)
      return fail("Timeout ({}ms) waiting for {} '{}'", timeout, condition, echo(value));
    if (condition == "element") {
      // Without an application there is no tree to search; the wait runs out.
      if (app && element_present(value, *app, pid))
        return fmt::format("Found element '{}' in {}", echo(value), echo(*app));
    } else if (condition == "window") {
      if (window_present(value)) return fmt::format("Found window '{}'", echo(value));
    } else if (app_running(value)) {
      return fmt::format("App '{}' is running", echo(value));
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

}  // namespace merrowin::desktop::accessibility
