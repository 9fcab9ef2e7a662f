// Mouse input against the fixture window: what the app receives.

#include "desktop/mouse.h"

#include <gtest/gtest.h>

#include "input/input_fixture_session.h"

namespace merrowin::desktop::mouse {
namespace {

using merrowin::testing::ChildProcess;
using merrowin::testing::fields;
using merrowin::testing::FixtureWindow;
using namespace std::chrono_literals;

constexpr unsigned kShiftMask = 0x1, kControlMask = 0x4, kAltMask = 0x8;

// The fixture's lines up to its `releases`th button release. It reports at
// its own pace, which a busy machine slows: wait for the release that must
// come, not for a quiet spell that a slow fixture also makes.
std::vector<std::string> lines_through_release(ChildProcess& process, unsigned releases = 1) {
  std::vector<std::string> lines;
  for (unsigned seen = 0; seen < releases;) {
    auto line = process.next_line();
    if (!line) break;
    if (fields(*line)["event"] == "release") ++seen;
    lines.push_back(std::move(*line));
  }
  return lines;
}

// The presses and releases among the fixture's lines, as "press 1", "release 1".
std::vector<std::string> button_events(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    auto f = fields(line);
    if (f["event"] == "press" || f["event"] == "release")
      out.push_back(f["event"] + " " + f["button"]);
  }
  return out;
}

// The display's own input, except that a button press answers only once the
// fixture has it. The window manager grabs a press on a window it manages and
// holds the pointer until it lets the press through; motions sent meanwhile
// reach the window with the pointer's later place, so a slow window manager
// on a busy machine would garble the first steps of a drag.
class PressReachesFixture final : public platform::InputSynth {
 public:
  PressReachesFixture(platform::InputSynth& display, ChildProcess& fixture)
      : display_(display), fixture_(fixture) {}

  Result<void> move_pointer(double x, double y) override { return display_.move_pointer(x, y); }
  Result<void> button(platform::PointerButton which, bool down) override {
    MW_TRY_VOID(display_.button(which, down));
    while (down) {
      auto line = fixture_.next_line();
      if (!line) return fail("the fixture did not report the press");
      bool pressed = fields(*line)["event"] == "press";
      lines.push_back(std::move(*line));
      if (pressed) break;
    }
    return {};
  }
  Result<void> modifier(platform::ModifierKey key, bool down) override {
    return display_.modifier(key, down);
  }
  Result<void> press_key(const platform::Key& key,
                         const std::vector<platform::ModifierKey>& modifiers) override {
    return display_.press_key(key, modifiers);
  }
  Result<void> type_text(const std::u32string& text) override { return display_.type_text(text); }
  Result<platform::PointerPosition> pointer_position() override {
    return display_.pointer_position();
  }

  std::vector<std::string> lines;  // the fixture's lines read while waiting

 private:
  platform::InputSynth& display_;
  ChildProcess& fixture_;
};

struct ClickCase {
  const char* name;
  MouseButton button;
  uint32_t count;
  std::vector<std::string> modifiers;
  unsigned button_number;
  unsigned state;
  std::vector<std::string> events;  // the fixture's report kinds, in order
};

TEST(MouseTest, ClicksArriveWithButtonCountPositionAndModifiers) {
  auto window = FixtureWindow::start({}, "Mouse-Clicks");
  const std::vector<ClickCase> cases = {
      {"single left", MouseButton::Left, 1, {}, 1, 0, {"press", "release"}},
      {"double left",
       MouseButton::Left,
       2,
       {},
       1,
       0,
       {"press", "release", "press", "double", "release"}},
      {"right", MouseButton::Right, 1, {}, 3, 0, {"press", "release"}},
      {"center", MouseButton::Center, 1, {}, 2, 0, {"press", "release"}},
      {"cmd and shift held",
       MouseButton::Left,
       1,
       {"Cmd", " shift ", "hyper"},
       1,
       kControlMask | kShiftMask,
       {"press", "release"}},
      // The window manager takes Alt with a lone button for itself.
      {"option and control held",
       MouseButton::Right,
       1,
       {"opt", "control"},
       3,
       kAltMask | kControlMask,
       {"press", "release"}},
  };
  double offset = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case at its own point, so that clicks never join across cases.
    offset += 20;
    double x = window.x + 50 + offset, y = window.y + 60 + offset;
    auto clicked = mouse_click_blocking(x, y, c.button, c.count, c.modifiers);
    ASSERT_TRUE(clicked.ok()) << clicked.error();
    auto lines = lines_through_release(*window.process, c.count);
    std::vector<std::string> kinds;
    for (const auto& line : lines) {
      auto f = fields(line);
      if (f["event"] != "press" && f["event"] != "double" && f["event"] != "release") continue;
      kinds.push_back(f["event"]);
      EXPECT_EQ(f["button"], std::to_string(c.button_number)) << line;
      EXPECT_EQ(std::stod(f["x"]), x) << line;
      EXPECT_EQ(std::stod(f["y"]), y) << line;
      if (f["event"] != "release") {
        // A release reports the button itself as held too.
        EXPECT_EQ(std::stoul(f["state"], nullptr, 16), c.state) << line;
      }
    }
    EXPECT_EQ(kinds, c.events);
  }
  // A click count of 0 only moves the pointer.
  ASSERT_TRUE(
      mouse_click_blocking(window.x + 10, window.y + 10, std::nullopt, 0u, std::nullopt).ok());
  for (const auto& line : window.process->drain(300ms))
    EXPECT_NE(fields(line)["event"], "press") << line;
}

TEST(MouseTest, PressAndLaterReleaseAtAnotherPoint) {
  auto window = FixtureWindow::start({}, "Mouse-Press");
  double x1 = window.x + 40, y1 = window.y + 40, x2 = window.x + 200, y2 = window.y + 150;
  ASSERT_TRUE(mouse_down_blocking(x1, y1, MouseButton::Right, std::nullopt).ok());
  ASSERT_TRUE(mouse_up_blocking(x2, y2, MouseButton::Right, std::nullopt).ok());
  std::vector<std::string> buttons;
  for (const auto& line : lines_through_release(*window.process)) {
    auto f = fields(line);
    if (f["event"] != "press" && f["event"] != "release") continue;
    buttons.push_back(fmt::format("{} {} {},{}", f["event"], f["button"], f["x"], f["y"]));
  }
  EXPECT_EQ(buttons, (std::vector<std::string>{fmt::format("press 3 {},{}", x1, y1),
                                               fmt::format("release 3 {},{}", x2, y2)}));
}

TEST(MouseTest, AHeldButtonGoesUpWhenThePageThatPressedItGoes) {
  auto window = FixtureWindow::start({}, "Mouse-Held");
  double x = window.x + 60, y = window.y + 60;
  ASSERT_TRUE(mouse_down_blocking(x, y, MouseButton::Left, std::nullopt, "card").ok());
  release_held_buttons(std::string("main"));  // another page going changes nothing
  release_held_buttons(std::string("card"));
  EXPECT_EQ(button_events(lines_through_release(*window.process)),
            (std::vector<std::string>{"press 1", "release 1"}));
  // Released once: the app's quit finds nothing left to let go of.
  release_held_buttons(std::nullopt);
}

TEST(MouseTest, AHeldButtonGoesUpByItselfOnlyAfterItsOwnLongestHold) {
  auto window = FixtureWindow::start({}, "Mouse-Longest");
  double x = window.x + 60, y = window.y + 60;
  // Pressed and let go by hand, then pressed again: the first hold's bound passes while the
  // second is down and must not cut it short.
  ASSERT_TRUE(mouse_down_blocking(x, y, MouseButton::Left, std::nullopt, "main", 300ms).ok());
  ASSERT_TRUE(mouse_up_blocking(x, y, MouseButton::Left, std::nullopt).ok());
  ASSERT_TRUE(mouse_down_blocking(x, y, MouseButton::Left, std::nullopt, "main", 1500ms).ok());
  const auto pressed = std::chrono::steady_clock::now();
  EXPECT_EQ(button_events(window.process->drain(900ms)),
            (std::vector<std::string>{"press 1", "release 1", "press 1"}));
  // The second goes up by itself once its own bound has passed.
  EXPECT_EQ(button_events(lines_through_release(*window.process)),
            std::vector<std::string>{"release 1"});
  EXPECT_GE(std::chrono::steady_clock::now() - pressed, 1400ms);
  release_held_buttons(std::nullopt);
}

TEST(MouseTest, DragMovesInTwentyStepsOverItsDuration) {
  auto window = FixtureWindow::start({}, "Mouse-Drag");
  double x1 = window.x + 20, y1 = window.y + 30, x2 = window.x + 320, y2 = window.y + 230;
  auto display = platform::open_input_synth();
  ASSERT_TRUE(display.ok()) << display.error();
  PressReachesFixture synth(*display.value(), *window.process);
  auto dragged = drag(synth, x1, y1, x2, y2, 400u);
  ASSERT_TRUE(dragged.ok()) << dragged.error();
  auto lines = synth.lines;
  for (auto& line : lines_through_release(*window.process)) lines.push_back(std::move(line));
  std::vector<std::map<std::string, std::string>> motions;
  std::optional<std::map<std::string, std::string>> press, release;
  for (const auto& line : lines) {
    auto f = fields(line);
    if (f["event"] == "motion") motions.push_back(f);
    if (f["event"] == "press") press = f;
    if (f["event"] == "release") release = f;
  }
  ASSERT_TRUE(press && release);
  EXPECT_EQ(std::stod((*press)["x"]), x1);
  EXPECT_EQ(std::stod((*press)["y"]), y1);
  EXPECT_EQ(std::stod((*release)["x"]), x2);
  EXPECT_EQ(std::stod((*release)["y"]), y2);
  ASSERT_EQ(motions.size(), 20u);
  for (size_t i = 0; i < motions.size(); ++i) {
    EXPECT_EQ(std::stod(motions[i]["x"]), std::round(x1 + (x2 - x1) * (i + 1) / 20)) << i;
    EXPECT_EQ(std::stod(motions[i]["y"]), std::round(y1 + (y2 - y1) * (i + 1) / 20)) << i;
  }
  // 19 pauses of 20 ms lie between the first and the last step; the upper
  // bound only catches a drag that never paces, so a loaded machine cannot fail it.
  auto span = std::stoul(motions.back()["time"]) - std::stoul(motions.front()["time"]);
  EXPECT_GE(span, 350u);
  EXPECT_LE(span, 10000u);
}

}  // namespace
}  // namespace merrowin::desktop::mouse
