// The order of synthetic events and what a failure leaves behind, with an
// input synthesiser that records and can be told to fail.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "desktop/mouse.h"

namespace merrowin::desktop::mouse {
namespace {

using platform::ModifierKey;

class RecordingSynth final : public platform::InputSynth {
 public:
  std::vector<std::string> events;
  // Moves are counted from 1 before the comparison, which is why 0 matches none of them.
  int fail_move_number = 0;  // the n-th move fails; 0 never
  int moves = 0;
  // Presses minus releases: above 0 a button is left down, below 0 one was released without a
  // press.
  int buttons_down = 0;

  Result<void> move_pointer(double x, double y) override {
    // A failed move still counts but leaves no entry in the events.
    if (++moves == fail_move_number) return fail("broken");
    events.push_back(fmt::format("move {},{}", x, y));
    return {};
  }
  Result<void> button(platform::PointerButton b, bool down) override {
    buttons_down += down ? 1 : -1;
    events.push_back(fmt::format("{} {}", down ? "down" : "up", static_cast<int>(b)));
    return {};
  }
  Result<void> modifier(ModifierKey key, bool down) override {
    events.push_back(fmt::format("{} key {}", down ? "hold" : "let go", static_cast<int>(key)));
    return {};
  }
  // Keys and text succeed without a record, so these tests would not notice them.
  Result<void> press_key(const platform::Key&, const std::vector<ModifierKey>&) override { return {}; }
  Result<void> type_text(const std::u32string&) override { return {}; }
  Result<platform::PointerPosition> pointer_position() override { return platform::PointerPosition{}; }
};

TEST(MouseSequenceTest, ModifierNamesBecomeHeldKeys) {
  using M = std::vector<std::string>;
  // Case and outer spaces are ignored and the unknown "hyper" is dropped, so three names leave two
  // keys.
  EXPECT_EQ(flags_from_modifiers(M{"Cmd", " shift ", "hyper"}),
            (std::vector<ModifierKey>{ModifierKey::Control, ModifierKey::Shift}));
  EXPECT_EQ(flags_from_modifiers(M{"meta", "super", "ctrl", "OPTION"}),
            (std::vector<ModifierKey>{ModifierKey::Control, ModifierKey::Alt}));
  // Trimming takes tabs and newlines too, but only at the ends: a space inside a name makes it
  // unknown.
  EXPECT_EQ(flags_from_modifiers(M{"\tAlt\n", "c md", "sh ift"}),
            (std::vector<ModifierKey>{ModifierKey::Alt}));
  EXPECT_TRUE(flags_from_modifiers(M{}).empty());
  EXPECT_TRUE(flags_from_modifiers(std::nullopt).empty());
}

TEST(MouseSequenceTest, ClickHoldsModifiersAroundEveryButtonEvent) {
  RecordingSynth synth;
  ASSERT_TRUE(click(synth, 5, 6, MouseButton::Right, 2, {ModifierKey::Control}).ok());
  // The pointer moves twice before the modifier goes down, and the modifier is let go only after
  // the last release, so both clicks carry it.
  EXPECT_EQ(synth.events, (std::vector<std::string>{"move 5,6", "move 5,6", "hold key 0", "down 2", "up 2",
                                                     "down 2", "up 2", "let go key 0"}));
  RecordingSynth only_moves;
  ASSERT_TRUE(click(only_moves, 5, 6, MouseButton::Left, 0, {ModifierKey::Shift}).ok());
  // With a count of 0 the modifier is not touched either.
  EXPECT_EQ(only_moves.events, (std::vector<std::string>{"move 5,6", "move 5,6"}));
}

TEST(MouseSequenceTest, FailuresNameTheStepAndLeaveNoButtonDown) {
  struct Case {
    const char* name;
    int fail_move_number;
    std::function<Result<void>(RecordingSynth&)> run;
    const char* error;
  };
  // The first move of a drag goes to its start, before the press, so the fifth is the fourth step,
  // with the button already down: the drag has to release it before it reports the error. The
  // other cases fail with nothing pressed.
  const std::vector<Case> cases = {
      {"drag step", 5, [](RecordingSynth& s) { return drag(s, 0, 0, 100, 100, 0u); }, "Failed to create drag event"},
      {"drag start", 1, [](RecordingSynth& s) { return drag(s, 0, 0, 100, 100, 0u); },
       "Failed to create mouse down event"},
      {"click move", 2, [](RecordingSynth& s) { return click(s, 1, 1, MouseButton::Left, 1, {}); },
       "Failed to create move event"},
      {"release move", 1, [](RecordingSynth& s) { return release(s, 1, 1, MouseButton::Left, {}); },
       "Failed to create move event"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new synthesiser for each case starts the move count at zero again.
    RecordingSynth synth;
    synth.fail_move_number = c.fail_move_number;
    auto outcome = c.run(synth);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), c.error);
    // Zero also rules out a stray release, which would give -1, as when a button went up after the
    // failed release move.
    EXPECT_EQ(synth.buttons_down, 0);
  }
}

TEST(MouseSequenceTest, DragLandsExactlyOnTheEndPoint) {
  RecordingSynth synth;
  ASSERT_TRUE(drag(synth, 10, 20, 30, 61, 19u).ok());
  ASSERT_EQ(synth.events.size(), 23u);  // start, down, 20 steps, up
  EXPECT_EQ(synth.events[1], "down 0");
  // Entry 0 is the start and 1 the press, so the steps fill 2 to 21. The y distance of 41 makes
  // steps of 2.05, and any rounding error left in the last one would show in this text.
  EXPECT_EQ(synth.events[21], "move 30,61");
  EXPECT_EQ(synth.events[22], "up 0");
}

}  // namespace
}  // namespace merrowin::desktop::mouse
