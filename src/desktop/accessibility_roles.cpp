/*
 * Decides whether an element counts as interactive, from its role and, in the native test, from
 * its actions too, and reduces titles to a form fit for loose comparison. The native test starts
 * from the script test, so a role added to the script list widens both.
 */
#include <algorithm>
#include <array>

#include "desktop/accessibility.h"

namespace merrowin::desktop::accessibility {
namespace {

constexpr std::array<std::string_view, 16> kScriptInteractiveRoles = {
    "AXButton",     "AXTextField",   "AXTextArea", "AXCheckBox",  "AXRadioButton", "AXPopUpButton",
    "AXComboBox",   "AXSlider",      "AXLink",     "AXMenuItem",  "AXMenuButton",  "AXTab",
    "AXSwitch",     "AXIncrementor", "AXDisclosureTriangle",     "AXCell",
};

constexpr std::array<std::string_view, 2> kNativeExtraRoles = {"AXMenuBarItem", "AXPopover"};

constexpr std::array<std::string_view, 3> kPressActions = {"AXPress", "AXOpen", "AXConfirm"};

template <typename List>
bool listed(const List& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

}  // namespace

bool is_script_interactive_role(std::string_view role) { return listed(kScriptInteractiveRoles, role); }

bool is_native_interactive(std::string_view role, const std::optional<std::vector<std::string>>& actions) {
  if (is_script_interactive_role(role) || listed(kNativeExtraRoles, role)) return true;
  // With no action list the role alone decides; native_tree passes none to learn whether the
  // actions need reading at all.
  if (!actions) return false;
  return std::any_of(actions->begin(), actions->end(),
                     [](const std::string& action) { return listed(kPressActions, action); });
}

namespace fuzzy_match {

std::string norm(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Other bytes are dropped, spaces included: "Tab 2!" becomes "tab2".
    if (c >= 'A' && c <= 'Z') out.push_back(static_cast<char>(c - 'A' + 'a'));
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
  }
  return out;
}

}  // namespace fuzzy_match
}  // namespace merrowin::desktop::accessibility
