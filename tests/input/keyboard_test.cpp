// Keys and typed text against the fixture window: what the app receives.

#include "desktop/keyboard.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "input/input_fixture_session.h"

namespace merrowin::testing {
// Every keycode's symbols, read on a connection of its own (keymap_snapshot.cpp).
std::vector<unsigned long> keyboard_mapping();
std::vector<std::pair<unsigned, std::vector<unsigned long>>> remove_keysym(unsigned long sym);
void restore_keyboard_rows(
    const std::vector<std::pair<unsigned, std::vector<unsigned long>>>& rows);
bool keysym_is_down(unsigned long sym);
}  // namespace merrowin::testing

namespace merrowin::desktop::keyboard {
namespace {

using merrowin::testing::keyboard_mapping;
using merrowin::testing::keysym_is_down;
using merrowin::testing::remove_keysym;
using merrowin::testing::restore_keyboard_rows;

constexpr unsigned long kControlLeft = 0xffe3, kAltLeft = 0xffe9;

using merrowin::testing::ChildProcess;
using merrowin::testing::encode_utf8;
using merrowin::testing::fields;
using merrowin::testing::FixtureWindow;
using merrowin::testing::kFixtureApp;
using namespace std::chrono_literals;

// The text the fixture received, rebuilt from its key reports.
std::string received_text(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) {
    auto f = fields(line);
    if (f["event"] != "key") continue;
    auto ch = static_cast<char32_t>(std::stoul(f["char"], nullptr, 16));
    if (ch != 0) out += encode_utf8(ch);
  }
  return out;
}

TEST(KeyboardTest, TypesAnyTextExactlyAndRestoresTheKeymap) {
  auto window = FixtureWindow::start({}, "Keys-Typing");
  auto before = keyboard_mapping();
  const std::string text =
      "Hello, World! ł€😀ü and ÆØÅ ñ 漢字\ttab\nsecond line \"quoted\" \\back\\ ~`!@#$%^&*()_+{}|:<>?";
  auto typed = type_text_blocking(text, std::string(kFixtureApp));
  ASSERT_TRUE(typed.ok()) << typed.error();
  EXPECT_EQ(received_text(window.process->drain(500ms)), text);
  EXPECT_EQ(keyboard_mapping(), before);
}

// The entry's text from its hex report; "-" stands for an empty entry.
std::string entry_text(const std::string& line) {
  auto hex = fields(line)["text"];
  std::string out;
  if (hex == "-") return out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// What the entry held last before it was emptied again: the typed text with
// anything the entry made of it, missing or extra characters included.
std::optional<std::string> entry_before_clearing(ChildProcess& fixture) {
  std::string last;
  for (;;) {
    auto line = fixture.wait_for("entry ");
    if (!line) return std::nullopt;
    if (fields(*line)["text"] == "-") return last;
    last = entry_text(*line);
  }
}

TEST(KeyboardTest, TypesEveryScriptIntoATextEntryExactly) {
  auto window = FixtureWindow::start({"--entry"}, "Keys-Entry");
  auto before = keyboard_mapping();
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"sentence", "Grüße, naïve café — 3×4 ≠ 12 ✓ «ok» ß"},
      {"cjk", "漢字かなカナ한국어 中文"},
      {"emoji", "😀👍🎉 👩‍💻 ok"},
      {"math", "≠ ≤ ≥ ∑ √ ∞ ± ∫ π"},
      {"quotes", "«a» „b“ ”c” ‘d’ ‹e›"},
      {"combining marks", "e\u0301 a\u0308 n\u0303"},
      // More distinct characters than the keyboard has spare keys: those
      // keys are lent again, to other characters, while the text is typed.
      {"greek and cyrillic", "αβγδεζηθικλμνξοπρστυφχψω ΑΒΓΔ Ελληνικά Кириллица щжюя ЁЖЩ"},
      {"sharp s", "ßẞ Straße ß"},
      {"the layout's own characters", "plain ASCII: ~`!@#$%^&*()_+{}|:<>?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto typed = type_text_blocking(c.text, std::string(kFixtureApp));
    ASSERT_TRUE(typed.ok()) << typed.error();
    // Select all and delete: the entry's last text before it empties is
    // everything the typing put there.
    ASSERT_TRUE(press_key_blocking("ctrl+a", std::string(kFixtureApp)).ok());
    ASSERT_TRUE(press_key_blocking("BackSpace", std::string(kFixtureApp)).ok());
    auto received = entry_before_clearing(*window.process);
    ASSERT_TRUE(received) << "the entry was not emptied";
    EXPECT_EQ(*received, c.text);
  }
  // A character no key can type refuses the whole text before any key.
  auto refused = type_text_blocking(std::string("ab\x01") + "cd", std::string(kFixtureApp));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Type text failed: no key can type U+0001");
  ASSERT_TRUE(type_text_blocking("x", std::string(kFixtureApp)).ok());
  ASSERT_TRUE(press_key_blocking("ctrl+a", std::string(kFixtureApp)).ok());
  ASSERT_TRUE(press_key_blocking("BackSpace", std::string(kFixtureApp)).ok());
  EXPECT_EQ(entry_before_clearing(*window.process), "x");
  EXPECT_EQ(keyboard_mapping(), before);
}

TEST(KeyboardTest, AWindowThatStopsReadingFailsTypingOffTheLayout) {
  auto window = FixtureWindow::start({}, "Keys-Stopped");
  auto before = keyboard_mapping();
  ASSERT_TRUE(type_text_blocking("a", std::string(kFixtureApp)).ok());
  // Stopped, the window keeps the focus but reads nothing.
  ASSERT_EQ(kill(window.process->pid(), SIGSTOP), 0);
  struct Case {
    const char* text;
    const char* error;  // none: the keys keep their meaning until it reads them
  };
  const std::vector<Case> cases = {
      {"ł", "the focused window did not read the typed keys within 5 s"},
      {"abc", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto typed = type_text_blocking(c.text, std::nullopt);
    if (c.error == nullptr) {
      EXPECT_TRUE(typed.ok()) << typed.error();
    } else {
      ASSERT_FALSE(typed.ok());
      EXPECT_EQ(typed.error(), std::string("Type text failed: ") + c.error);
    }
    EXPECT_EQ(keyboard_mapping(), before);
  }
  kill(window.process->pid(), SIGCONT);
}

struct ComboCase {
  const char* combo;
  unsigned keyval;
  unsigned state;  // Shift 0x1, Control 0x4, Alt 0x8
};

TEST(KeyboardTest, PressesCombinationsWithTheirModifiers) {
  auto window = FixtureWindow::start({}, "Keys-Combos");
  const std::vector<ComboCase> cases = {
      {"cmd+shift+T", 'T', 0x5},  // the letter in lower case; Shift comes from the modifier
      {"ctrl+a", 'a', 0x4},
      {"alt + F5", 0xffc2, 0x8},
      {"Return", 0xff0d, 0},
      {"ENTER", 0xff0d, 0},
      {"BackSpace", 0xff08, 0},
      {"fn+a", 'a', 0},          // an unknown modifier drops out
      {"super+a", 'a', 0},       // so do meta and super here
      {"?", '?', 0x1},           // a character on the shifted level
      {"\\", '\\', 0},
      {"command+pagedown", 0xff56, 0x4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.combo);
    auto pressed = press_key_blocking(c.combo, std::string(kFixtureApp));
    ASSERT_TRUE(pressed.ok()) << pressed.error();
    std::vector<std::string> keys;
    for (const auto& line : window.process->drain(300ms)) {
      auto f = fields(line);
      if (f["event"] != "key" || f["name"].find("_L") != std::string::npos) continue;
      keys.push_back(fmt::format("{:#x} {:#x}", std::stoul(f["keyval"], nullptr, 16),
                                 std::stoul(f["state"], nullptr, 16)));
    }
    EXPECT_EQ(keys, std::vector<std::string>{fmt::format("{:#x} {:#x}", c.keyval, c.state)});
  }
}

TEST(KeyboardTest, RefusesToTypeWhenTheTargetCannotTakeFocus) {
  auto focusable = FixtureWindow::start({}, "Keys-Focused");
  auto unfocusable = FixtureWindow::start({"--no-focus"}, "Keys-Unfocusable");
  struct Case {
    std::string target;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"merrowin-unfocusable-fixture",
       "Type text failed: 'merrowin-unfocusable-fixture' did not take the keyboard focus"},
      {"No Such App", "Type text failed: App not found: No Such App"},
  };
  for (const auto& c : cases) {
    auto typed = type_text_blocking("abc", c.target);
    ASSERT_FALSE(typed.ok());
    EXPECT_EQ(typed.error(), c.error);
  }
  EXPECT_EQ(press_key_blocking("cmd+q", std::string("No Such App")).error(),
            "Press key failed: App not found: No Such App");
  EXPECT_EQ(received_text(focusable.process->drain(300ms)), "");
  EXPECT_EQ(received_text(unfocusable.process->drain(100ms)), "");
}

TEST(KeyboardTest, ConcurrentTypingKeepsEveryCharacter) {
  // None of these characters is on the layout: both calls type through
  // borrowed keycodes at the same time.
  auto window = FixtureWindow::start({}, "Keys-Concurrent");
  auto before = keyboard_mapping();
  std::string first, second;
  for (int i = 0; i < 40; ++i) {
    first += "łśćźż";
    second += "漢字日本語";
  }
  auto expected = keyboard::decode_utf8(first + second);
  std::sort(expected.begin(), expected.end());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Result<void> typed_first, typed_second;
    std::thread other([&] { typed_second = type_text_blocking(second, std::string(kFixtureApp)); });
    typed_first = type_text_blocking(first, std::string(kFixtureApp));
    other.join();
    ASSERT_TRUE(typed_first.ok()) << typed_first.error();
    ASSERT_TRUE(typed_second.ok()) << typed_second.error();
    auto received = keyboard::decode_utf8(received_text(window.process->drain(500ms)));
    std::sort(received.begin(), received.end());
    EXPECT_EQ(received, expected);
  }
  EXPECT_EQ(keyboard_mapping(), before);
}

TEST(KeyboardTest, AModifierTheKeyboardLacksLeavesNoKeyDown) {
  ASSERT_FALSE(keysym_is_down(kControlLeft));
  auto before = keyboard_mapping();
  auto removed = remove_keysym(kAltLeft);
  ASSERT_FALSE(removed.empty());
  auto pressed = press_key_blocking("ctrl+alt+a", std::nullopt);
  bool control_down = keysym_is_down(kControlLeft);
  if (control_down) {
    auto synth = platform::open_input_synth();
    if (synth.ok()) (void)synth.value()->modifier(platform::ModifierKey::Control, false);
  }
  restore_keyboard_rows(removed);
  ASSERT_FALSE(pressed.ok());
  EXPECT_EQ(pressed.error(), "Press key failed: the keyboard has no key for Alt_L");
  EXPECT_FALSE(control_down);
  EXPECT_EQ(keyboard_mapping(), before);
}

}  // namespace
}  // namespace merrowin::desktop::keyboard
