// The accessibility tree of an application found by name, read with the
// policy the pages' script fallback expects: five windows, fifty children per
// element, interactive-only pruning below level 2, values as text.

#include <algorithm>

#include "desktop/accessibility.h"
#include "desktop/accessibility_text.h"
#include "desktop/windows.h"
#include "platform/accessibility_tree.h"

namespace merrowin::desktop::accessibility {
namespace {

constexpr uint32_t kDefaultDepth = 8;
constexpr size_t kMaxWindows = 5;
constexpr size_t kMaxChildren = 50;
constexpr uint32_t kPruneBelowLevel = 2;
constexpr std::string_view kContext = "Accessibility query failed";

// The exact accessibility name first; then the processes that any other name
// of the app stands for (what the app and window listings or the capture
// targets handed out); then a foreground app whose name contains the text.
std::optional<platform::RunningApplication> find_application(const std::vector<platform::RunningApplication>& apps,
                                                             const std::string& name,
                                                             const std::vector<uint32_t>& named_processes) {
  for (const auto& app : apps)
    if (app.name == name) return app;
  for (uint32_t pid : named_processes)
    for (const auto& app : apps)
      if (app.pid > 0 && static_cast<uint32_t>(app.pid) == pid) return app;
  std::string wanted = lower(name);
  for (const auto& app : apps)
    if (app.has_windows && lower(app.name).find(wanted) != std::string::npos) return app;
  return std::nullopt;
}

// A number as a script would print it: 5 as "5", one half as "0.5".
std::string number_text(double number) { return fmt::format("{}", number); }

std::optional<std::string> value_text(const platform::ElementFacts& facts) {
  if (facts.text) return facts.text;
  if (facts.number) return number_text(*facts.number);
  return std::nullopt;
}

struct Builder {
  bool interactive_only;
  int counter = 0;

  // Nothing when the node is pruned.
  std::optional<UIElement> build(const platform::AccessibleNode& node) {
    const auto& facts = node.facts;
    UIElement element;
    element.role = facts.role.empty() ? "unknown" : facts.role;
    // The description stands in for an empty or missing title, also when
    // it is empty itself; only a description that cannot be read gives null.
    if (facts.name && !facts.name->empty()) element.title = facts.name;
    else element.title = facts.description;
    element.value = value_text(facts);
    element.interactive = is_script_interactive_role(element.role);
    if (facts.frame) {
      element.position = ElementPosition{facts.frame->x, facts.frame->y};
      element.size = ElementSize{facts.frame->width, facts.frame->height};
    }
    element.actions = facts.actions.value_or(std::vector<std::string>{});
    if (element.interactive) element.ref_id = fmt::format("@e{}", ++counter);
    for (const auto& child : node.children)
      if (auto kept = build(child)) element.children.push_back(std::move(*kept));
    if (interactive_only && !element.interactive && element.children.empty()) return std::nullopt;
    return element;
  }
};

}  // namespace

Result<std::vector<UIElement>> get_ui_elements_blocking(const std::string& app_name,
                                                        std::optional<bool> interactive_only,
                                                        std::optional<uint32_t> max_depth) {
  const bool only_interactive = interactive_only.value_or(false);
  platform::TreeLimits limits;
  limits.max_depth = max_depth.value_or(kDefaultDepth);
  limits.max_windows = kMaxWindows;
  limits.max_children = kMaxChildren;
  limits.with_role_description = false;
  if (only_interactive)
    limits.drop_node = [](const std::string& role, uint32_t level) {
      return level > kPruneBelowLevel && !is_script_interactive_role(role);
    };

  // Resolved before the accessibility thread is asked: the window listing
  // must not run inside its job.
  const auto named_processes = windows::app_processes(app_name);
  return platform::with_accessibility([&](platform::AccessibilityTree& tree) -> Result<std::vector<UIElement>> {
    if (auto problem = tree.session_problem()) return fail(map_automation_error(kContext, *problem));
    auto apps = tree.applications();
    if (!apps) return fail(map_automation_error(kContext, {true, "the accessibility bus did not answer"}));
    auto app = find_application(*apps, app_name, named_processes);
    if (!app) return fail(map_automation_error(kContext, {false, fmt::format("App not found: {}", echo(app_name))}));
    auto snapshot = tree.read_tree(*app, limits);
    Builder builder{only_interactive};
    std::vector<UIElement> windows;
    for (const auto& window : snapshot.windows)
      if (auto kept = builder.build(window)) windows.push_back(std::move(*kept));
    return windows;
  });
}

}  // namespace merrowin::desktop::accessibility
