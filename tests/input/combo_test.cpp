// Key combinations and text decoding, without a display.

#include <gtest/gtest.h>

#include "desktop/keyboard.h"

namespace merrowin::desktop::keyboard {
namespace {

using platform::ModifierKey;
using platform::NamedKey;

// The modifier vectors are compared whole, so order and repeats count: three names for Alt give
// Alt three times, while fn, meta and super drop out without an error.
TEST(ComboTest, ParsesModifiersAndKey) {
  struct Case {
    const char* combo;
    std::vector<ModifierKey> modifiers;
    platform::Key key;
  };
  // Shift stays a modifier and the letter goes to lower case, so "cmd+shift+T" gives Control,
  // Shift and 't'. Spaces around a part are trimmed, and "delete" means BackSpace.
  const std::vector<Case> cases = {
      {"cmd+shift+T", {ModifierKey::Control, ModifierKey::Shift}, U't'},
      {" ctrl + F5 ", {ModifierKey::Control}, NamedKey::F5},
      {"Return", {}, NamedKey::Return},
      {"RETURN", {}, NamedKey::Return},
      {"Enter", {}, NamedKey::Return},
      {"BackSpace", {}, NamedKey::BackSpace},
      {"delete", {}, NamedKey::BackSpace},
      {"fn+a", {}, U'a'},
      {"meta+super+a", {}, U'a'},
      {"opt+option+alt+x", {ModifierKey::Alt, ModifierKey::Alt, ModifierKey::Alt}, U'x'},
      {"\\", {}, U'\\'},
      {"\"", {}, U'"'},
      {"Command+PageUp", {ModifierKey::Control}, NamedKey::PageUp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.combo);
    auto parsed = parse_combo(c.combo);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed.value().modifiers, c.modifiers);
    EXPECT_EQ(parsed.value().key, c.key);
  }
}

// The key is what follows the last plus, so "+" and "cmd+" both leave an empty one. The message
// has it trimmed but in its own case, as with "Banana".
TEST(ComboTest, UnknownKeysFailWithTheKeyAsGiven) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"+", "Unknown key: "},
      {"cmd+", "Unknown key: "},
      {"é", "Unknown key: é"},
      {"cmd+ Banana ", "Unknown key: Banana"},
      {"", "Unknown key: "},
  };
  for (const auto& [combo, error] : cases) {
    auto parsed = parse_combo(combo);
    ASSERT_FALSE(parsed.ok()) << combo;
    EXPECT_EQ(parsed.error(), error);
  }
}

TEST(ComboTest, DecodesUtf8AndReplacesBrokenSequences) {
  EXPECT_EQ(decode_utf8("ał€😀"), U"ał€😀");
  EXPECT_EQ(decode_utf8("a\xC3"), U"a\uFFFD");           // cut short
  // Each byte of a refused sequence gets its own replacement character: two here, three for the
  // surrogate below.
  EXPECT_EQ(decode_utf8("\xC0\xAF"), U"\uFFFD\uFFFD");    // overlong
  EXPECT_EQ(decode_utf8("\xED\xA0\x80"), U"\uFFFD\uFFFD\uFFFD");  // a surrogate
}

// A message repeats at most a few hundred bytes of an argument, cut before
// a character, never a huge argument whole.
TEST(ComboTest, ErrorsRepeatOnlyTheStartOfAHugeArgument) {
  const std::string huge(1 << 20, 'k');
  auto parsed = parse_combo("cmd+" + huge);
  ASSERT_FALSE(parsed.ok());
  // The ellipsis comes on top of the limit, so the echoed part is kEchoLimit bytes plus the mark.
  EXPECT_EQ(parsed.error(), "Unknown key: " + std::string(kEchoLimit, 'k') + "\u2026");

  struct Case {
    std::string value;
    std::string echoed;
  };
  // After kEchoLimit - 1 letters its first byte is the last one within the limit and its second
  // lies beyond it.
  const std::string two_byte = "\u00e9";  // two bytes in UTF-8
  const std::vector<Case> cases = {
      {"short", "short"},
      {std::string(kEchoLimit, 'a'), std::string(kEchoLimit, 'a')},
      {std::string(kEchoLimit + 1, 'a'), std::string(kEchoLimit, 'a') + "\u2026"},
      // The cut falls inside the last character: it goes whole.
      {std::string(kEchoLimit - 1, 'a') + two_byte + "tail", std::string(kEchoLimit - 1, 'a') + "\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(echo(c.value), c.echoed);
}

}  // namespace
}  // namespace merrowin::desktop::keyboard
