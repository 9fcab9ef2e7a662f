// Key combinations as the pages write them: parts joined by "+", the last
// part the key.

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "desktop/keyboard.h"

namespace merrowin::desktop::keyboard {
namespace {

using platform::ModifierKey;
using platform::NamedKey;

std::string_view trim(std::string_view text) {
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Built on the first call and shared afterwards. The names are lower case, so a lookup has to go
// through lower first. Several spellings may give one key: "delete" and "backspace" are both
// BackSpace.
const std::unordered_map<std::string, NamedKey>& named_keys() {
  static const std::unordered_map<std::string, NamedKey> keys = {
      {"return", NamedKey::Return},     {"enter", NamedKey::Return},  {"tab", NamedKey::Tab},
      {"space", NamedKey::Space},       {"delete", NamedKey::BackSpace}, {"backspace", NamedKey::BackSpace},
      {"escape", NamedKey::Escape},     {"esc", NamedKey::Escape},    {"f1", NamedKey::F1},
      {"f2", NamedKey::F2},             {"f3", NamedKey::F3},         {"f4", NamedKey::F4},
      {"f5", NamedKey::F5},             {"f6", NamedKey::F6},         {"f7", NamedKey::F7},
      {"f8", NamedKey::F8},             {"f9", NamedKey::F9},         {"f10", NamedKey::F10},
      {"f11", NamedKey::F11},           {"f12", NamedKey::F12},       {"home", NamedKey::Home},
      {"end", NamedKey::End},           {"pageup", NamedKey::PageUp}, {"pagedown", NamedKey::PageDown},
      {"left", NamedKey::Left},         {"right", NamedKey::Right},   {"down", NamedKey::Down},
      {"up", NamedKey::Up},
  };
  return keys;
}

}  // namespace

std::optional<ModifierKey> modifier_phrase(std::string_view part) {
  std::string name = lower(trim(part));
  if (name == "cmd" || name == "command" || name == "ctrl" || name == "control") return ModifierKey::Control;
  if (name == "alt" || name == "opt" || name == "option") return ModifierKey::Alt;
  if (name == "shift") return ModifierKey::Shift;
  return std::nullopt;
}

// "Cmd + Shift+T" splits into "Cmd", "Shift" and "T" and yields Control, Shift and 't'. The key is
// lowered as well, so a capital letter alone adds no Shift.
Result<KeyCombo> parse_combo(std::string_view combo) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t plus = combo.find('+', start);
    // With no further "+", npos as the count takes the rest of the text. Empty parts are kept, so
    // parts has at least one entry and back() below is valid even for empty input, which then
    // fails as an unknown key.
    parts.push_back(trim(combo.substr(start, plus == std::string_view::npos ? plus : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  KeyCombo out;
  // Unknown modifier names drop out; duplicates stay.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (auto m = modifier_phrase(parts[i])) out.modifiers.push_back(*m);
  }
  std::string_view key = parts.back();
  std::string name = lower(key);
  // Counts bytes: a UTF-8 character outside ASCII has two or more, so it goes to the name lookup
  // and fails there.
  if (name.size() == 1) {
    out.key = static_cast<char32_t>(static_cast<unsigned char>(name[0]));
    return out;
  }
  auto named = named_keys().find(name);
  // Reports key rather than name, to keep the caller's capitals.
  if (named == named_keys().end()) return fail("Unknown key: {}", echo(key));
  out.key = named->second;
  return out;
}

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    // The high bits of the lead byte give the length; 0 marks a byte that cannot start a sequence.
    // For C3 A9 the length is 2, C3 leaves 3, and 3 << 6 | 0x29 is U+00E9.
    int length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
    char32_t ch = length == 1 ? byte : length == 2 ? byte & 0x1F : length == 3 ? byte & 0x0F : byte & 0x07;
    // Checked before the loop, which would otherwise read past the end on a sequence cut short.
    bool valid = length > 0 && i + static_cast<size_t>(length) <= text.size();
    for (int k = 1; valid && k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
      valid = (next & 0xC0) == 0x80;
      ch = (ch << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are broken too.
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // C0 80 decodes to 0, below the 0x80 that two bytes must reach, so it is refused.
    valid = valid && ch >= kSmallest[length] && ch <= 0x10FFFF && (ch < 0xD800 || ch > 0xDFFF);
    out.push_back(valid ? ch : U'\uFFFD');
    // A broken sequence gives up only its first byte, so good text after it survives: E2 82 41
    // becomes two U+FFFD and then "A".
    i += valid ? static_cast<size_t>(length) : 1;
  }
  return out;
}

}  // namespace merrowin::desktop::keyboard
