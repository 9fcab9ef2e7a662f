/*
 * Parses a shortcut text into a modifier mask and one X11 key symbol. parse_shortcut cuts the text
 * at plus signs and looks up each piece as a modifier first; what is not a modifier goes to
 * key_symbol, which handles letters, digits and function keys by arithmetic and the rest through a
 * table. Lookups ignore case. No display is needed, so finding the keycode on the actual keyboard
 * is left to the caller.
 */
#include "framework/plugins/global_shortcut/shortcut_keys.h"

#include <X11/X.h>
#include <X11/keysym.h>

#include <cctype>
#include <map>

namespace merrowin::framework::plugins::global_shortcut {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes;
  // hence the cast.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Names must be entered in lower case, since the lookup lowers the token first. The map is built
// on first use and then shared.
const std::map<std::string, unsigned>& modifier_names() {
  static const std::map<std::string, unsigned> names = {
      {"commandorcontrol", ControlMask},
      {"commandorctrl", ControlMask},
      {"cmdorctrl", ControlMask},
      {"cmdorcontrol", ControlMask},
      {"control", ControlMask},
      {"ctrl", ControlMask},
      {"shift", ShiftMask},
      {"alt", Mod1Mask},
      {"option", Mod1Mask},
      {"super", Mod4Mask},
      {"command", Mod4Mask},
      {"cmd", Mod4Mask},
      {"meta", Mod4Mask},
  };
  return names;
}

// Also keyed in lower case. The plus key has only its word form, because the "+" character always
// separates pieces.
const std::map<std::string, unsigned long>& key_names() {
  static const std::map<std::string, unsigned long> names = {
      {"space", XK_space},
      {"enter", XK_Return},
      {"return", XK_Return},
      {"tab", XK_Tab},
      {"escape", XK_Escape},
      {"esc", XK_Escape},
      {"backspace", XK_BackSpace},
      {"delete", XK_Delete},
      {"del", XK_Delete},
      {"insert", XK_Insert},
      {"home", XK_Home},
      {"end", XK_End},
      {"pageup", XK_Page_Up},
      {"pagedown", XK_Page_Down},
      {"up", XK_Up},
      {"down", XK_Down},
      {"left", XK_Left},
      {"right", XK_Right},
      {"arrowup", XK_Up},
      {"arrowdown", XK_Down},
      {"arrowleft", XK_Left},
      {"arrowright", XK_Right},
      {"comma", XK_comma},
      {"period", XK_period},
      {"slash", XK_slash},
      {"backslash", XK_backslash},
      {"semicolon", XK_semicolon},
      {"quote", XK_apostrophe},
      {"backquote", XK_grave},
      {"minus", XK_minus},
      {"equal", XK_equal},
      {"bracketleft", XK_bracketleft},
      {"bracketright", XK_bracketright},
      {"plus", XK_plus},
      {",", XK_comma},
      {".", XK_period},
      {"/", XK_slash},
      {"\\", XK_backslash},
      {";", XK_semicolon},
      {"'", XK_apostrophe},
      {"`", XK_grave},
      {"-", XK_minus},
      {"=", XK_equal},
      {"[", XK_bracketleft},
      {"]", XK_bracketright},
  };
  return names;
}

Result<unsigned long> key_symbol(std::string_view token) {
  std::string name = lower(token);
  if (name.size() == 4 && name.rfind("key", 0) == 0) name = name.substr(3);    // "KeyA"
  if (name.size() == 6 && name.rfind("digit", 0) == 0) name = name.substr(5);  // "Digit1"
  if (name.size() == 1 && std::isalpha(static_cast<unsigned char>(name[0]))) {
    // Letter key symbols are consecutive: "c" gives XK_a + 2, which is XK_c. Digits work the same
    // way.
    return XK_a + static_cast<unsigned long>(name[0] - 'a');
  }
  if (name.size() == 1 && std::isdigit(static_cast<unsigned char>(name[0]))) {
    return XK_0 + static_cast<unsigned long>(name[0] - '0');
  }
  // A lone "f" was already taken as a letter. "F12" reads 1, then 1 * 10 + 2 = 12, and gives XK_F1
  // + 11. "F25" is out of range, falls through to the table and is reported as unknown.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
    int number = 0;
    for (size_t i = 1; i < name.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(name[i])))
        return fail("unknown key \"{}\"", token);
      number = number * 10 + (name[i] - '0');
    }
    if (number >= 1 && number <= 24) return XK_F1 + static_cast<unsigned long>(number - 1);
  }
  auto it = key_names().find(name);
  if (it == key_names().end()) return fail("unknown key \"{}\"", token);
  return it->second;
}

}  // namespace

// The order of pieces does not matter: "A+Ctrl" equals "Ctrl+A". Exactly one piece must be a key.
Result<Accelerator> parse_shortcut(std::string_view text) {
  Accelerator accelerator;
  bool have_key = false;
  size_t start = 0;
  // The end position is included so that a trailing plus yields one last empty piece. "Ctrl+" has
  // size 5 and start reaches 5, so it is refused, as is an empty text.
  while (start <= text.size()) {
    size_t end = text.find('+', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view token = text.substr(start, end - start);
    start = end + 1;
    while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
    while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
    if (token.empty()) return fail("\"{}\" is not a shortcut", text);
    if (auto modifier = modifier_names().find(lower(token)); modifier != modifier_names().end()) {
      // Naming a modifier twice, as in "Ctrl+Control+A", sets the same bit again and changes
      // nothing.
      accelerator.modifiers |= modifier->second;
      continue;
    }
    if (have_key) return fail("\"{}\" names more than one key", text);
    accelerator.keysym = MW_TRY(key_symbol(token));
    have_key = true;
  }
  // Reached by texts made of modifiers alone, such as "Ctrl+Shift".
  if (!have_key) return fail("\"{}\" names no key", text);
  return accelerator;
}

}  // namespace merrowin::framework::plugins::global_shortcut
