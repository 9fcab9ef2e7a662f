// Trees of a real GTK application over the accessibility bus.

#include <set>

#include "desktop/accessibility.h"
#include "fixture_app.h"
#include "platform/linux/atspi_roles.h"

namespace merrowin::testing {
namespace {

using desktop::accessibility::get_ui_elements_blocking;
using desktop::accessibility::native_tree;

// Ref ids run @e1, @e2, ... over the interactive nodes in pre-order, without gaps.
void expect_ref_ids_in_pre_order(const std::vector<UIElement>& tree) {
  int expected = 0;
  pre_order(tree, [&](const UIElement& node, int) {
    if (node.interactive) {
      ASSERT_TRUE(node.ref_id);
      EXPECT_EQ(*node.ref_id, fmt::format("@e{}", ++expected));
    } else {
      EXPECT_FALSE(node.ref_id) << node.role;
    }
  });
  EXPECT_GT(expected, 0);
}

TEST(RoleWords, FromAtspiRoles) {
  using platform::linux_impl::ax_role;
  using platform::linux_impl::StateBits;
  const StateBits single_line = StateBits{1} << ATSPI_STATE_SINGLE_LINE;
  struct Case {
    uint32_t role;
    StateBits states;
    uint32_t parent_role;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{
           {ATSPI_ROLE_PUSH_BUTTON, 0, ATSPI_ROLE_PANEL, "AXButton"},
           {ATSPI_ROLE_TEXT, single_line, ATSPI_ROLE_PANEL, "AXTextField"},
           {ATSPI_ROLE_TEXT, 0, ATSPI_ROLE_PANEL, "AXTextArea"},
           {ATSPI_ROLE_MENU, 0, ATSPI_ROLE_MENU_BAR, "AXMenuBarItem"},
           {ATSPI_ROLE_MENU, 0, ATSPI_ROLE_MENU, "AXMenuItem"},
           {ATSPI_ROLE_REDUNDANT_OBJECT, 0, ATSPI_ROLE_PANEL, "AXUnknown"},
           // A role that could not be read has no word; the trees then say "unknown".
           {ATSPI_ROLE_INVALID, 0, ATSPI_ROLE_PANEL, ""},
       })
    EXPECT_EQ(ax_role(c.role, c.states, c.parent_role), c.want) << c.role;
}

TEST(SpokenNames, ClassNamesAreNoNameAndRepeatsCollapse) {
  using platform::linux_impl::spoken_name;
  using platform::linux_impl::toolkit_quirks;
  const auto gtk4 = toolkit_quirks("GTK", "4.8.3");
  const auto gtk3 = toolkit_quirks("GTK", "3.24.38");
  const auto qt = toolkit_quirks("Qt", "5.15.8");
  EXPECT_TRUE(gtk4.window_relative_extents && gtk4.no_showing_state && gtk4.class_names_as_names);
  EXPECT_FALSE(gtk3.window_relative_extents || gtk3.no_showing_state || gtk3.class_names_as_names);
  EXPECT_FALSE(qt.window_relative_extents);
  struct Case {
    const char* name;
    const char* gtk4;   // as a GTK 4 application's name
    const char* other;  // as any other toolkit's
  };
  const Case cases[] = {
      {"GtkButton", "", ""},
      {"GtkImage", "", ""},
      {"AdwGizmo", "", ""},
      {"HistoryView", "", "HistoryView"},  // an application's own widget class
      {"YouTube", "YouTube", "YouTube"},
      {"Gtk", "Gtk", "Gtk"},
      {"GTK", "GTK", "GTK"},
      {"Gtk Button", "Gtk Button", "Gtk Button"},
      {"7 7", "7", "7"},
      {"\xc3\xb7 \xc3\xb7", "\xc3\xb7", "\xc3\xb7"},
      {"mod mod", "mod", "mod"},
      {"Clear Clear", "Clear", "Clear"},
      {"7 77", "7 77", "7 77"},
      {"Save", "Save", "Save"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(spoken_name(c.name, gtk4), c.gtk4) << c.name;
    EXPECT_EQ(spoken_name(c.name, gtk3), c.other) << c.name;
  }
}

TEST(ActionNames, PlaceholdersAreAskedForByIndex) {
  using platform::linux_impl::is_garbled_action_name;
  EXPECT_TRUE(is_garbled_action_name(";;"));
  EXPECT_TRUE(is_garbled_action_name(""));
  EXPECT_FALSE(is_garbled_action_name("press"));
  EXPECT_FALSE(is_garbled_action_name("click"));
}

TEST(NativeTree, DescribesTheFixtureControls) {
  FixtureApp app("native-tree-app");
  ASSERT_TRUE(app.start());
  auto tree = app.tree();
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree[0].role, "AXWindow");
  EXPECT_EQ(tree[0].title, "native-tree-app window");

  struct Expected {
    std::string title;
    std::string role;
    bool interactive;
  };
  for (const auto& want : std::vector<Expected>{{"Save", "AXButton", true},
                                                {"Cancel", "AXButton", true},
                                                {"Remember me", "AXCheckBox", true},
                                                {"Name entry", "AXTextField", true},
                                                {"Beta", "AXStaticText", false},
                                                {"Plain text", "AXStaticText", false}}) {
    const UIElement* node = find_titled(tree, want.title, want.role);
    ASSERT_TRUE(node) << want.title;
    EXPECT_EQ(node->interactive, want.interactive) << want.title;
    EXPECT_TRUE(node->role_description) << want.title;
  }
  // Native values are text only: the entry's text, nothing for the check box.
  EXPECT_EQ(find_titled(tree, "Name entry")->value, "hello");
  EXPECT_FALSE(find_titled(tree, "Remember me")->value);

  pre_order(tree, [](const UIElement& node, int) {
    EXPECT_TRUE(node.actions.empty());
    EXPECT_EQ(node.position.has_value(), node.size.has_value());
  });
  expect_ref_ids_in_pre_order(tree);
}

TEST(NativeTree, DepthLimitsTheLevelsRead) {
  FixtureApp app("native-depth-app");
  ASSERT_TRUE(app.start());
  for (uint32_t depth : {0u, 1u, 3u}) {
    auto tree = app.tree(depth);
    ASSERT_EQ(tree.size(), 1u);
    int deepest = 0;
    pre_order(tree, [&](const UIElement&, int level) { deepest = std::max(deepest, level); });
    EXPECT_LE(deepest, static_cast<int>(depth));
    if (depth == 0) EXPECT_TRUE(tree[0].children.empty());
  }
}

TEST(NativeTree, UnknownProcessHasNoRoot) {
  auto tree = native_tree(999999, 12);
  ASSERT_FALSE(tree.ok());
  EXPECT_EQ(tree.error(), "failed to create AX root element");
}

TEST(NativeTree, BudgetCutsALargeTree) {
  FixtureApp app("native-budget-app", {"--grid", "5000"});
  ASSERT_TRUE(app.start());
  auto tree = app.tree(20);
  size_t nodes = 0;
  pre_order(tree, [&](const UIElement&, int) { ++nodes; });
  EXPECT_EQ(nodes, 4000u);
}

TEST(ScriptTree, ValuesAsTextAndRefIds) {
  FixtureApp app("script-tree-app");
  ASSERT_TRUE(app.start());
  auto tree = get_ui_elements_blocking("script-tree-app", std::nullopt, std::nullopt);
  ASSERT_TRUE(tree.ok()) << tree.error();
  ASSERT_EQ(tree.value().size(), 1u);
  const auto* check = find_titled(tree.value(), "Remember me");
  ASSERT_TRUE(check);
  EXPECT_EQ(check->value, "1");
  EXPECT_EQ(find_titled(tree.value(), "Name entry")->value, "hello");
  const auto* save = find_titled(tree.value(), "Save");
  ASSERT_TRUE(save);
  EXPECT_EQ(std::vector<std::string>(save->actions), std::vector<std::string>{"AXPress"});
  pre_order(tree.value(), [](const UIElement& node, int) { EXPECT_FALSE(node.role_description); });
  // Without a name the description is the title, even an empty one: the
  // accessibility bus always answers it, so no node is left without a title.
  bool unnamed_seen = false;
  pre_order(tree.value(), [&](const UIElement& node, int) {
    EXPECT_TRUE(node.title.has_value()) << node.role;
    if (node.title && node.title->empty()) unnamed_seen = true;
  });
  EXPECT_TRUE(unnamed_seen) << "the fixture has containers without a name";
  expect_ref_ids_in_pre_order(tree.value());
}

TEST(ScriptTree, InteractiveOnlyPrunesBelowLevelTwo) {
  FixtureApp app("script-prune-app", {"--grid", "20"});
  ASSERT_TRUE(app.start());
  auto full = get_ui_elements_blocking("script-prune-app", false, std::nullopt);
  auto pruned = get_ui_elements_blocking("script-prune-app", true, std::nullopt);
  ASSERT_TRUE(full.ok() && pruned.ok());
  // Every node kept is interactive or has kept descendants; nothing deeper
  // than level 2 that is not interactive survives, so no plain text remains.
  pre_order(pruned.value(), [](const UIElement& node, int level) {
    EXPECT_TRUE(node.interactive || !node.children.empty()) << node.role;
    if (level > 2) EXPECT_TRUE(node.interactive) << node.role << " at " << level;
  });
  EXPECT_FALSE(find_titled(pruned.value(), "Plain text"));
  // Save sits at level 3 in a box at level 2: kept with its box. The grid's
  // buttons sit below a group at level 3: dropped with it.
  EXPECT_TRUE(find_titled(pruned.value(), "Save"));
  EXPECT_TRUE(find_titled(full.value(), "Item 1"));
  EXPECT_FALSE(find_titled(pruned.value(), "Item 1"));
  // Depth 0 in interactive-only mode leaves only windows, which all drop out.
  auto windows_only = get_ui_elements_blocking("script-prune-app", true, 0u);
  ASSERT_TRUE(windows_only.ok());
  EXPECT_TRUE(windows_only.value().empty());
}

TEST(ScriptTree, FindsTheApplicationByName) {
  FixtureApp app("Script-Lookup-App");
  ASSERT_TRUE(app.start());
  // No exact name: a windowed application whose name contains the text in another case.
  auto tree = get_ui_elements_blocking("lookup-app", false, 2u);
  ASSERT_TRUE(tree.ok()) << tree.error();
  ASSERT_EQ(tree.value().size(), 1u);
  EXPECT_EQ(tree.value()[0].title, "Script-Lookup-App window");

  auto missing = get_ui_elements_blocking("no such \"app\" \\ here", false, std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Accessibility query failed: App not found: no such \"app\" \\ here");
}

}  // namespace
}  // namespace merrowin::testing
