/*
 * Translates what AT-SPI reports about an element into the "AX…" vocabulary and tidies names on
 * the way. ax_role settles the roles that hang on a parent or a state first and leaves the rest to
 * a table; ax_action looks up a lower-cased action name. toolkit_quirks turns a toolkit's name and
 * version into flags, and spoken_name uses those flags to decide how widely it looks for class
 * names to drop. The functions work from their arguments and constant tables alone, so they share
 * no changing state and need no order of calls.
 */
#include "platform/linux/atspi_roles.h"

#include <array>
#include <unordered_map>

namespace merrowin::platform::linux_impl {
namespace {

// Several roles share one word ("AXCell", "AXGroup"), so a word cannot be turned back into the
// role it came from.
struct RoleWord {
  AtspiRole role;
  const char* word;
};

// The one table from AT-SPI roles to role words. Roles missing here are "AXUnknown".
constexpr RoleWord kRoleWords[] = {
    {ATSPI_ROLE_PUSH_BUTTON, "AXButton"},
    {ATSPI_ROLE_PUSH_BUTTON_MENU, "AXMenuButton"},
    {ATSPI_ROLE_TOGGLE_BUTTON, "AXCheckBox"},
    {ATSPI_ROLE_CHECK_BOX, "AXCheckBox"},
    {ATSPI_ROLE_RADIO_BUTTON, "AXRadioButton"},
    {ATSPI_ROLE_COMBO_BOX, "AXPopUpButton"},
    {ATSPI_ROLE_AUTOCOMPLETE, "AXComboBox"},
    {ATSPI_ROLE_SLIDER, "AXSlider"},
    {ATSPI_ROLE_DIAL, "AXSlider"},
    {ATSPI_ROLE_SPIN_BUTTON, "AXIncrementor"},
    {ATSPI_ROLE_LINK, "AXLink"},
    {ATSPI_ROLE_MENU_ITEM, "AXMenuItem"},
    {ATSPI_ROLE_CHECK_MENU_ITEM, "AXMenuItem"},
    {ATSPI_ROLE_RADIO_MENU_ITEM, "AXMenuItem"},
    {ATSPI_ROLE_TEAROFF_MENU_ITEM, "AXMenuItem"},
    {ATSPI_ROLE_MENU, "AXMenu"},
    {ATSPI_ROLE_POPUP_MENU, "AXMenu"},
    {ATSPI_ROLE_MENU_BAR, "AXMenuBar"},
    {ATSPI_ROLE_PAGE_TAB, "AXTab"},
    {ATSPI_ROLE_PAGE_TAB_LIST, "AXTabGroup"},
    {ATSPI_ROLE_ENTRY, "AXTextField"},
    {ATSPI_ROLE_PASSWORD_TEXT, "AXTextField"},
    {ATSPI_ROLE_TEXT, "AXTextArea"},
    {ATSPI_ROLE_TERMINAL, "AXTextArea"},
    {ATSPI_ROLE_DATE_EDITOR, "AXDateField"},
    {ATSPI_ROLE_LIST, "AXList"},
    {ATSPI_ROLE_LIST_BOX, "AXList"},
    {ATSPI_ROLE_LIST_ITEM, "AXCell"},
    {ATSPI_ROLE_TABLE_CELL, "AXCell"},
    {ATSPI_ROLE_TABLE_ROW, "AXRow"},
    {ATSPI_ROLE_TREE_ITEM, "AXRow"},
    {ATSPI_ROLE_TABLE, "AXTable"},
    {ATSPI_ROLE_TREE, "AXOutline"},
    {ATSPI_ROLE_TREE_TABLE, "AXOutline"},
    {ATSPI_ROLE_COLUMN_HEADER, "AXCell"},
    {ATSPI_ROLE_ROW_HEADER, "AXCell"},
    {ATSPI_ROLE_TABLE_COLUMN_HEADER, "AXCell"},
    {ATSPI_ROLE_TABLE_ROW_HEADER, "AXCell"},
    {ATSPI_ROLE_FRAME, "AXWindow"},
    {ATSPI_ROLE_WINDOW, "AXWindow"},
    {ATSPI_ROLE_DIALOG, "AXWindow"},
    {ATSPI_ROLE_ALERT, "AXWindow"},
    {ATSPI_ROLE_FILE_CHOOSER, "AXWindow"},
    {ATSPI_ROLE_COLOR_CHOOSER, "AXColorWell"},
    {ATSPI_ROLE_FONT_CHOOSER, "AXWindow"},
    {ATSPI_ROLE_LABEL, "AXStaticText"},
    {ATSPI_ROLE_STATIC, "AXStaticText"},
    {ATSPI_ROLE_CAPTION, "AXStaticText"},
    {ATSPI_ROLE_ACCELERATOR_LABEL, "AXStaticText"},
    {ATSPI_ROLE_HEADING, "AXHeading"},
    {ATSPI_ROLE_IMAGE, "AXImage"},
    {ATSPI_ROLE_ICON, "AXImage"},
    {ATSPI_ROLE_DESKTOP_ICON, "AXImage"},
    {ATSPI_ROLE_ANIMATION, "AXImage"},
    {ATSPI_ROLE_DRAWING_AREA, "AXImage"},
    {ATSPI_ROLE_SCROLL_PANE, "AXScrollArea"},
    {ATSPI_ROLE_SCROLL_BAR, "AXScrollBar"},
    {ATSPI_ROLE_SPLIT_PANE, "AXSplitGroup"},
    {ATSPI_ROLE_SEPARATOR, "AXSplitter"},
    {ATSPI_ROLE_TOOL_BAR, "AXToolbar"},
    {ATSPI_ROLE_TOOL_TIP, "AXHelpTag"},
    {ATSPI_ROLE_PROGRESS_BAR, "AXProgressIndicator"},
    {ATSPI_ROLE_LEVEL_BAR, "AXLevelIndicator"},
    {ATSPI_ROLE_RATING, "AXLevelIndicator"},
    {ATSPI_ROLE_DOCUMENT_WEB, "AXWebArea"},
    {ATSPI_ROLE_DOCUMENT_FRAME, "AXWebArea"},
    {ATSPI_ROLE_DOCUMENT_TEXT, "AXTextArea"},
    {ATSPI_ROLE_APPLICATION, "AXApplication"},
    {ATSPI_ROLE_PANEL, "AXGroup"},
    {ATSPI_ROLE_FILLER, "AXGroup"},
    {ATSPI_ROLE_SECTION, "AXGroup"},
    {ATSPI_ROLE_GROUPING, "AXGroup"},
    {ATSPI_ROLE_FORM, "AXGroup"},
    {ATSPI_ROLE_PARAGRAPH, "AXGroup"},
    {ATSPI_ROLE_BLOCK_QUOTE, "AXGroup"},
    {ATSPI_ROLE_ARTICLE, "AXGroup"},
    {ATSPI_ROLE_LANDMARK, "AXGroup"},
    {ATSPI_ROLE_HEADER, "AXGroup"},
    {ATSPI_ROLE_FOOTER, "AXGroup"},
    {ATSPI_ROLE_VIEWPORT, "AXGroup"},
    {ATSPI_ROLE_EMBEDDED, "AXGroup"},
    {ATSPI_ROLE_INTERNAL_FRAME, "AXGroup"},
    {ATSPI_ROLE_LAYERED_PANE, "AXLayoutArea"},
    {ATSPI_ROLE_ROOT_PANE, "AXGroup"},
    {ATSPI_ROLE_GLASS_PANE, "AXGroup"},
    {ATSPI_ROLE_OPTION_PANE, "AXGroup"},
    {ATSPI_ROLE_DIRECTORY_PANE, "AXGroup"},
    {ATSPI_ROLE_CANVAS, "AXGroup"},
    {ATSPI_ROLE_CALENDAR, "AXGroup"},
    {ATSPI_ROLE_STATUS_BAR, "AXGroup"},
    {ATSPI_ROLE_INFO_BAR, "AXGroup"},
    {ATSPI_ROLE_NOTIFICATION, "AXGroup"},
    {ATSPI_ROLE_TITLE_BAR, "AXGroup"},
    {ATSPI_ROLE_DESCRIPTION_LIST, "AXList"},
};

// The name has to be in lower case: ax_action lowers its input before comparing, so an entry with
// a capital would never match.
struct ActionWord {
  std::string_view name;
  const char* word;
};

// Toolkits name the same act differently: GTK "click", Qt "Press", web
// engines "jump" for links, toggles "toggle".
constexpr ActionWord kActionWords[] = {
    {"click", "AXPress"},  {"press", "AXPress"},     {"push", "AXPress"},
    {"toggle", "AXPress"}, {"jump", "AXPress"},      {"activate", "AXConfirm"},
    {"open", "AXOpen"},    {"showmenu", "AXShowMenu"}, {"expand or contract", "AXShowMenu"},
    {"increase", "AXIncrement"}, {"decrease", "AXDecrement"}, {"cancel", "AXCancel"},
};

// Class names GTK and libadwaita give unnamed widgets.
constexpr std::string_view kClassPrefixes[] = {"Gtk", "Gdk", "Gsk", "Adw", "Hdy"};

// Ends of the class names of an application's own widgets ("HistoryView").
constexpr std::string_view kWidgetSuffixes[] = {
    "View",   "Box",     "Bar",      "Button",   "Window",  "Image",     "Label",    "Widget",
    "Stack",  "Leaflet", "Gizmo",    "Icon",     "Popover", "Scrollbar", "Range",    "Entry",
    "Area",   "Grid",    "Paned",    "Page",     "Row",     "List",      "Panel",    "Header",
    "Dialog", "Menu",    "Switcher", "Revealer", "Overlay", "Frame",     "Viewport", "Toolbar"};

// These two tests know ASCII only. The bytes of an accented letter in UTF-8 fail both, so a name
// containing one is not taken for an identifier.
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_alnum(char c) { return is_upper(c) || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// One word of letters and digits with at least two capitals inside
// ("GtkListBox"), the way type names are written.
bool is_camel_identifier(std::string_view word) {
  // The length test also guards the look at word[1] below.
  if (word.size() < 4 || !is_upper(word[0])) return false;
  int capitals = 0;
  for (char c : word) {
    if (!is_alnum(c)) return false;
    capitals += is_upper(c);
  }
  // "GtkButton" passes with two capitals. "Settings" fails with one, and "HTMLView" fails because
  // its second letter is a capital.
  return capitals >= 2 && !is_upper(word[1]);
}

// A toolkit prefix counts only when a capital follows it, so "GtkButton" matches and "GtkishThing"
// does not. This test applies to every toolkit, the suffix test further down only to those that
// name widgets after their class.
bool is_class_name(std::string_view name, const ToolkitQuirks& quirks) {
  if (!is_camel_identifier(name)) return false;
  for (auto prefix : kClassPrefixes)
    if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix &&
        is_upper(name[prefix.size()]))
      return true;
  // Without this gate a real name such as "MainWindow" would be dropped in toolkits that do not
  // name widgets after their class.
  if (!quirks.class_names_as_names) return false;
  for (auto suffix : kWidgetSuffixes)
    if (name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix)
      return true;
  return false;
}

}  // namespace

// The dot is part of the version test: "4.12" matches, "40.1" does not. Empty strings, which a
// failed property read produces, leave the flags at their defaults, all false.
ToolkitQuirks toolkit_quirks(std::string_view toolkit, std::string_view version) {
  ToolkitQuirks quirks;
  // GTK 4 on X11 cannot tell where its surfaces are on the screen.
  if ((toolkit == "GTK" || toolkit == "gtk") && version.substr(0, 2) == "4.") {
    quirks.window_relative_extents = true;
    quirks.no_showing_state = true;
    quirks.class_names_as_names = true;
  }
  return quirks;
}

// An empty result means the element has no name worth saying; a name that is neither a class name
// nor doubled comes back as it was.
std::string spoken_name(std::string_view name, const ToolkitQuirks& quirks) {
  if (is_class_name(name, quirks)) return {};
  // A button whose label is also its name reads twice: "7 7", "Clear Clear".
  if (name.size() >= 3 && name.size() % 2 == 1) {
    // Two equal halves and a space make an odd length. "Clear Clear" has 11 bytes, so half is 5:
    // byte 5 is the space, and bytes 0-4 equal bytes 6-10. Halves of several words work too, as in
    // "New York New York".
    size_t half = name.size() / 2;
    if (name[half] == ' ' && name.substr(0, half) == name.substr(half + 1))
      return std::string(name.substr(0, half));
  }
  return std::string(name);
}

// An empty name counts as garbled as well, and a semicolon anywhere is enough, not just the bare
// placeholder.
bool is_garbled_action_name(std::string_view name) {
  return name.empty() || name.find(';') != std::string_view::npos;
}

// The special cases come before the table because the table holds one word per role and knows
// nothing of states or parents.
std::string ax_role(uint32_t role, StateBits states, uint32_t parent_role) {
  // A role request that failed leaves the invalid role: no word at all, so
  // the caller can tell an unreadable role from one it has no word for.
  if (role == ATSPI_ROLE_INVALID) return {};
  if (role == ATSPI_ROLE_MENU && parent_role == ATSPI_ROLE_MENU_BAR) return "AXMenuBarItem";
  // A menu within a menu or popup menu is the entry that opens a submenu, so it reads as an item;
  // under any other parent it is the menu itself.
  if (role == ATSPI_ROLE_MENU) return parent_role == ATSPI_ROLE_MENU || parent_role == ATSPI_ROLE_POPUP_MENU
                                          ? "AXMenuItem"
                                          : "AXMenu";
  // Text without the single-line state falls through to the table and becomes "AXTextArea".
  if (role == ATSPI_ROLE_TEXT && has_state(states, ATSPI_STATE_SINGLE_LINE)) return "AXTextField";
  for (const auto& entry : kRoleWords)
    if (static_cast<uint32_t>(entry.role) == role) return entry.word;
  return "AXUnknown";
}

// Matching ignores ASCII case, but an unknown name is returned in its original spelling: "Press"
// gives "AXPress", while "Frobnicate" keeps its capital.
std::string ax_action(std::string_view atspi_name) {
  std::string lower(atspi_name);
  for (auto& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const auto& entry : kActionWords)
    if (entry.name == lower) return entry.word;
  return std::string(atspi_name);
}

// For these roles read_details reports the checked state as the number 1.0 or 0.0.
bool is_checkable_role(uint32_t role) {
  return role == ATSPI_ROLE_CHECK_BOX || role == ATSPI_ROLE_TOGGLE_BUTTON || role == ATSPI_ROLE_RADIO_BUTTON ||
         role == ATSPI_ROLE_CHECK_MENU_ITEM || role == ATSPI_ROLE_RADIO_MENU_ITEM;
}

}  // namespace merrowin::platform::linux_impl
