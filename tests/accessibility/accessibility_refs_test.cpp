// Ref ids, waiting, the permission checks and the automation error form.

#include <optional>
#include <thread>
#include <vector>

#include "desktop/accessibility.h"
#include "desktop/windows.h"
#include "fixture_app.h"
#include "platform/accessibility_tree.h"

namespace merrowin::testing {
namespace {

namespace a11y = desktop::accessibility;

// When the flag of the failure is true, the result is the denied form with the context alone and
// the message is dropped, so "no X display" does not show up. When it is false, the message
// follows the context with its outer whitespace trimmed: "  word\n" gives "Close failed: word".
TEST(AutomationError, OneMapping) {
  struct Case {
    std::string context;
    platform::SessionFailure failure;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{
           {"Focus failed", {true, "no X display"}, "AUTOMATION_DENIED: Focus failed"},
           {"Accessibility query failed", {true, ""}, "AUTOMATION_DENIED: Accessibility query failed"},
           {"Close failed", {false, "  word\n"}, "Close failed: word"},
           {"Accessibility query failed", {false, "App not found: x"}, "Accessibility query failed: App not found: x"},
       })
    EXPECT_EQ(a11y::map_automation_error(c.context, c.failure), c.want);
}

TEST(FindRef, CentreOfTheFirstNodeWithAFrame) {
  UIElement sizeless{"@e3", "AXButton"};
  UIElement framed{"@e3", "AXButton"};
  framed.position = desktop::ElementPosition{90, 190};
  framed.size = desktop::ElementSize{20.8, 21.2};
  // Parent and child share one ref id, and only the child has a frame. The search must therefore
  // go on below a match that has no position or size.
  sizeless.children.push_back(framed);
  auto centre = a11y::find_ref({sizeless}, "@e3");
  ASSERT_TRUE(centre);
  // 90 + 20.8 / 2 = 100.4 and 190 + 21.2 / 2 = 200.6; the centre keeps its fraction.
  EXPECT_DOUBLE_EQ(centre->x, 100.4);
  EXPECT_DOUBLE_EQ(centre->y, 200.6);
  EXPECT_FALSE(a11y::find_ref({sizeless}, "@e4"));
  // A matching id without a frame anywhere gives no point, just like an unknown id.
  EXPECT_FALSE(a11y::find_ref({UIElement{"@e3", "AXButton"}}, "@e3"));
}

TEST(ClickRef, ClicksTheElementOfAFreshTree) {
  FixtureApp app("click-ref-app");
  ASSERT_TRUE(app.start());
  auto tree = a11y::get_ui_elements_blocking(app.name(), true, 10u);
  ASSERT_TRUE(tree.ok()) << tree.error();
  const UIElement* cancel = find_titled(tree.value(), "Cancel");
  ASSERT_TRUE(cancel && cancel->ref_id);
  // centre_of reads position and size unchecked, so this relies on Cancel having a frame.
  auto [x, y] = centre_of(*cancel);

  // The click gets only the id and the application name, not the tree above, so the id must stand
  // for the same node in both readings.
  auto clicked = a11y::click_ref_blocking(*cancel->ref_id, app.name());
  ASSERT_TRUE(clicked.ok()) << clicked.error();
  EXPECT_EQ(clicked.value(), fmt::format("Clicked {} at ({:.0f}, {:.0f})", *cancel->ref_id, x, y));
  // The fixture's own output shows that the press reached the button, not just that the call
  // reported success.
  EXPECT_TRUE(app.output().wait_for("clicked label=Cancel"));

  // An empty application name means the frontmost one, which is the fixture.
  auto frontmost = a11y::click_ref_blocking(*cancel->ref_id, std::string());
  ASSERT_TRUE(frontmost.ok()) << frontmost.error();
  EXPECT_TRUE(app.output().wait_for("clicked label=Cancel"));

  auto missing = a11y::click_ref_blocking("@e999", app.name());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Ref '@e999' not found in click-ref-app AX tree");
}

TEST(ClickRef, PassesTheMouseErrorOn) {
  FixtureApp app("click-ref-error-app");
  // From here on the accessibility thread holds a display of its own, so
  // only the click itself goes without one.
  ASSERT_TRUE(app.start());
  auto tree = a11y::get_ui_elements_blocking(app.name(), true, 10u);
  ASSERT_TRUE(tree.ok()) << tree.error();
  const UIElement* save = find_titled(tree.value(), "Save");
  ASSERT_TRUE(save && save->ref_id);

  const char* display_name = std::getenv("DISPLAY");
  ASSERT_TRUE(display_name);
  // Copied because unsetenv may invalidate the pointer that getenv returned.
  std::string display = display_name;
  unsetenv("DISPLAY");
  auto clicked = a11y::click_ref_blocking(*save->ref_id, app.name());
  // Restored before the assertions: a failing ASSERT leaves the test at once, and later tests in
  // this process would then run without a display.
  setenv("DISPLAY", display.c_str(), 1);
  ASSERT_FALSE(clicked.ok());
  // Without a display the desktop refuses input; the click's text comes through unchanged.
  EXPECT_EQ(clicked.error(), "AUTOMATION_DENIED: Mouse click failed");
}

TEST(WaitFor, ElementOfAWindowOpenedDuringTheWait) {
  FixtureApp app("wait-element-app", {"--later-title", "wait-element-app later", "--later-ms", "700"});
  // Calling start here would also poll for a readable tree, which could use up part of the 700 ms
  // before the second window opens.
  ASSERT_TRUE(app.wait_ready());
  auto start = std::chrono::steady_clock::now();
  auto found = a11y::wait_for_blocking("element", "Later button", app.name(), 5000u);
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(found.value(), "Found element 'Later button' in wait-element-app");
  // The bound is far below 700 ms because some of the delay may have passed before the clock
  // started. It still rules out an immediate answer.
  EXPECT_GE(waited, std::chrono::milliseconds(150));
}

TEST(WaitFor, WindowOpenedDuringTheWait) {
  auto listing = desktop::windows::list_windows_blocking(std::nullopt);
  // Only this one error skips the test; with any other listing failure it goes on.
  if (!listing.ok() && listing.error().find("not available yet") != std::string::npos)
    GTEST_SKIP() << "window listing is not built yet";
  FixtureApp app("wait-window-app", {"--later-title", "wait-window-app later", "--later-ms", "500"});
  ASSERT_TRUE(app.start());
  // Waits outstanding together share their listings; each still sees the window.
  constexpr int kWaits = 16;
  // Sized up front and never resized while the threads run, so each thread can write its own slot
  // without a lock.
  std::vector<std::optional<Result<std::string>>> found(kWaits);
  std::vector<std::thread> waits;
  for (int i = 0; i < kWaits; ++i)
    waits.emplace_back([&, i] {
      found[i] = a11y::wait_for_blocking("window", "wait-window-app later", std::nullopt, 5000u);
    });
  // Joining comes before the assertions because destroying a std::thread that is still joinable
  // ends the process. It also guarantees that the slots are filled before they are read.
  for (auto& wait : waits) wait.join();
  for (const auto& result : found) {
    ASSERT_TRUE(result->ok()) << result->error();
    EXPECT_EQ(result->value(), "Found window 'wait-window-app later'");
  }
}

TEST(WaitFor, TimeOutAndUnknownCondition) {
  FixtureApp app("wait-timeout-app");
  ASSERT_TRUE(app.start());
  struct Case {
    std::string condition;
    std::string value;
    std::optional<std::string> app_name;
    std::optional<uint64_t> timeout_ms;
    std::string want;
  };
  // An application that does not exist is waited for like a missing element, so it ends in a
  // timeout and not in a lookup error. Condition words are case-sensitive: "Window" is unknown.
  for (const auto& c : std::vector<Case>{
           {"element", "Never there", "wait-timeout-app", 300u, "Timeout (300ms) waiting for element 'Never there'"},
           {"element", "Save", "no-such-app-anywhere", 0u, "Timeout (0ms) waiting for element 'Save'"},
           {"Window", "x", std::nullopt, 0u, "Unknown condition type: 'Window'. Use: element, window, app"},
       }) {
    auto result = a11y::wait_for_blocking(c.condition, c.value, c.app_name, c.timeout_ms);
    ASSERT_FALSE(result.ok()) << c.condition;
    EXPECT_EQ(result.error(), c.want);
  }
}

// No fixture is started, so the answers depend on the session running the tests, which must
// already permit automation.
TEST(Permissions, RealChecksOfThisSession) {
  EXPECT_TRUE(a11y::check_automation_permission_blocking());
  // The request turns the session's accessibility switch on; the check then agrees.
  EXPECT_TRUE(a11y::desk_request_accessibility_permission());
  EXPECT_TRUE(a11y::check_accessibility_permission());
}

TEST(DeepAccessibility, OncePerProcess) {
  FixtureApp app("deep-ax-app");
  ASSERT_TRUE(app.start());
  EXPECT_TRUE(a11y::enable_deep_ax(app.pid()));
  EXPECT_TRUE(a11y::enable_deep_ax(app.pid()));
  // Only the first attempt for a process id can answer false, so no earlier test in this process
  // may use 999998.
  EXPECT_FALSE(a11y::enable_deep_ax(999998));
  // Recorded before the attempt: the second call answers true without trying.
  EXPECT_TRUE(a11y::enable_deep_ax(999998));
}

}  // namespace
}  // namespace merrowin::testing
