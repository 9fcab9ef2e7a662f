// The tree of an application by process id, read directly: every node kept,
// a node budget shared by all windows, role descriptions filled, actions left
// empty.

#include <cstdio>
#include <mutex>
#include <set>

#include "desktop/accessibility.h"
#include "desktop/accessibility_text.h"
#include "platform/accessibility_tree.h"

namespace merrowin::desktop::accessibility {
namespace {

constexpr size_t kNodeBudget = 4000;
constexpr size_t kMaxWindows = 6;
constexpr size_t kMaxChildren = 80;

UIElement build_node(const platform::AccessibleNode& node, int& counter) {
  const auto& facts = node.facts;
  UIElement element;
  element.role = facts.role.empty() ? "unknown" : facts.role;
  element.title = trimmed(facts.name);
  if (!element.title) element.title = trimmed(facts.description);
  element.value = trimmed(facts.text);
  element.role_description = trimmed(facts.role_description);
  element.interactive = is_native_interactive(element.role, facts.actions);
  if (facts.frame) {
    element.position = ElementPosition{facts.frame->x, facts.frame->y};
    element.size = ElementSize{facts.frame->width, facts.frame->height};
  }
  if (element.interactive) element.ref_id = fmt::format("@e{}", ++counter);
  for (const auto& child : node.children) element.children.push_back(build_node(child, counter));
  return element;
}

}  // namespace

Result<std::vector<UIElement>> native_tree(int32_t pid, uint32_t max_depth) {
  platform::TreeLimits limits;
  limits.max_depth = max_depth;
  limits.max_windows = kMaxWindows;
  limits.max_children = kMaxChildren;
  limits.max_nodes = kNodeBudget;
  // Actions only decide interactivity here, and a listed role decides it already.
  limits.read_actions = [](const std::string& role) { return !is_native_interactive(role, std::nullopt); };
  return platform::with_accessibility([&](platform::AccessibilityTree& tree) -> Result<std::vector<UIElement>> {
    auto app = tree.application(pid);
    if (!app) return fail("failed to create AX root element");
    auto snapshot = tree.read_tree(*app, limits);
    if (snapshot.truncated)
      std::fprintf(stderr, "[accessibility] tree of process %d cut at the %zu-node budget\n", pid, kNodeBudget);
    int counter = 0;
    std::vector<UIElement> windows;
    for (const auto& window : snapshot.windows) windows.push_back(build_node(window, counter));
    return windows;
  });
}

bool enable_deep_ax(int32_t pid) {
  // Each process is tried once per run: the id is recorded before the
  // attempt, so a failed first attempt is not repeated either.
  static std::mutex mutex;
  static std::set<int32_t> enabled_pids;
  {
    std::lock_guard lock(mutex);
    if (!enabled_pids.insert(pid).second) return true;
  }
  return platform::with_accessibility([&](platform::AccessibilityTree& tree) {
    auto app = tree.application(pid);
    return app ? tree.enable_full_tree(*app) : false;
  });
}

}  // namespace merrowin::desktop::accessibility
