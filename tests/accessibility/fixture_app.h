/*
 * Runs the accessibility fixture as a child process and provides helpers for searching the element
 * trees read from it. A test constructs FixtureApp, calls start or wait_ready, and then reads
 * trees by process id. The helpers walk depth first with parents before children, so a search
 * returns the first match in pre-order.
 */
#pragma once
// Starts the accessibility fixture and waits until its tree can be read.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/accessibility.h"
#include "fixtures/input_fixture_client.h"

namespace merrowin::testing {

using desktop::UIElement;

// The result points into `nodes`, so that tree must outlive it.
inline const UIElement* find_node(const std::vector<UIElement>& nodes,
                                  const std::function<bool(const UIElement&)>& match) {
  for (const auto& node : nodes) {
    if (match(node)) return &node;
    if (const auto* found = find_node(node.children, match)) return found;
  }
  return nullptr;
}

// An empty role matches any role. A node without a title never matches, not even when `title` is
// empty.
inline const UIElement* find_titled(const std::vector<UIElement>& nodes, const std::string& title,
                                    const std::string& role = "") {
  return find_node(nodes, [&](const UIElement& n) { return n.title == title && (role.empty() || n.role == role); });
}

inline void pre_order(const std::vector<UIElement>& nodes, const std::function<void(const UIElement&, int)>& visit,
                      int level = 0) {
  for (const auto& node : nodes) {
    visit(node, level);
    pre_order(node.children, visit, level + 1);
  }
}

struct Centre {
  double x;
  double y;
};

// Both position and size must be set; neither is checked.
inline Centre centre_of(const UIElement& node) {
  return {node.position->x + node.size->width / 2, node.position->y + node.size->height / 2};
}

class FixtureApp {
 public:
  // `name` is the application's accessible name; keep it unique per test.
  explicit FixtureApp(const std::string& name, std::vector<std::string> extra = {})
      : process_(arguments(name, extra)), name_(name) {}

  // The main window is mapped; its tree may not be readable yet.
  bool wait_ready() { return process_.wait_for("ready", std::chrono::seconds(10)).has_value(); }

  // Waits for the window and for its tree to show the Save button.
  bool start() {
    if (!wait_ready()) return false;
    // This limit starts after wait_ready has used its own, so start can take about 20 seconds in
    // total.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      auto tree = desktop::accessibility::native_tree(pid(), 12);
      // A failed read counts as not ready yet and is tried again.
      if (tree && find_titled(tree.value(), "Save", "AXButton")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  int32_t pid() const { return process_.pid(); }
  const std::string& name() const { return name_; }
  ChildProcess& output() { return process_; }

  std::vector<UIElement> tree(uint32_t depth = 12) {
    auto tree = desktop::accessibility::native_tree(pid(), depth);
    EXPECT_TRUE(tree.ok()) << (tree.ok() ? "" : tree.error());
    // A failed read marks the test as failed but does not stop it, so check the size before
    // indexing the result.
    return tree.ok() ? tree.value() : std::vector<UIElement>{};
  }

 private:
  static std::vector<std::string> arguments(const std::string& name, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {A11Y_FIXTURE_PATH, "--title", name + " window", "--name", name};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  // Initialised before name_, so the constructor must build the arguments from its parameter and
  // not from the member.
  ChildProcess process_;
  std::string name_;
};

}  // namespace merrowin::testing
