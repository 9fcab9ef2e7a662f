// Hit tests and presses against a real GTK application.

#include <unistd.h>

#include "desktop/accessibility.h"
#include "fixture_app.h"

// Xlib after our own headers: its macros (None, Status) clash with their names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace merrowin::testing {
namespace {

using desktop::accessibility::element_at;
using desktop::accessibility::press_at;

TEST(HitTest, ButtonCentreAndListRow) {
  FixtureApp app("hit-test-app");
  ASSERT_TRUE(app.start());
  auto tree = app.tree();
  struct Case {
    std::string title;
    std::string want_role;
    std::string want_title;
    bool want_interactive;
  };
  // Text inside a list row is not interactive; its row is, and is described.
  for (const auto& c : std::vector<Case>{{"Save", "AXButton", "Save", true},
                                         {"Beta", "AXCell", "", true},
                                         {"Plain text", "AXStaticText", "Plain text", false}}) {
    const UIElement* node = find_titled(tree, c.title);
    ASSERT_TRUE(node && node->position) << c.title;
    auto [x, y] = centre_of(*node);
    for (std::optional<int32_t> pid : {std::optional<int32_t>(app.pid()), std::optional<int32_t>()}) {
      auto hit = element_at(x, y, pid);
      ASSERT_TRUE(hit.ok()) << hit.error();
      ASSERT_TRUE(hit.value()) << c.title << (pid ? " with pid" : " system-wide");
      EXPECT_EQ(hit.value()->role, c.want_role) << c.title;
      if (!c.want_title.empty()) EXPECT_EQ(hit.value()->title, c.want_title);
      EXPECT_EQ(hit.value()->interactive, c.want_interactive) << c.title;
      EXPECT_LE(hit.value()->x, x);
      EXPECT_GE(hit.value()->x + hit.value()->width, x);
    }
  }
}

TEST(Press, OutcomesAgainstTheFixture) {
  FixtureApp app("press-app");
  ASSERT_TRUE(app.start());
  auto tree = app.tree();
  const UIElement* save = find_titled(tree, "Save");
  const UIElement* cancel = find_titled(tree, "Cancel");
  const UIElement* plain = find_titled(tree, "Plain text");
  const UIElement* beta = find_titled(tree, "Beta");
  ASSERT_TRUE(save && cancel && plain && beta);

  struct Case {
    std::string name;
    double x, y;
    std::optional<std::string> expected_title;
    bool want_pressed;
    std::optional<std::string> want_reason;
    std::string want_line;  // what the fixture reports, when pressed
  };
  auto [sx, sy] = centre_of(*save);
  auto [cx, cy] = centre_of(*cancel);
  auto [px, py] = centre_of(*plain);
  auto [bx, by] = centre_of(*beta);
  // Just left of Cancel's edge the point rounds onto the button, yet lies
  // outside its frame: only the title test could match.
  double edge_x = cancel->position->x - 0.4;
  std::vector<Case> cases = {
      {"no title check", sx, sy, std::nullopt, true, std::nullopt, "clicked label=Save"},
      {"title with ellipsis", sx, sy, "Save\u2026", true, std::nullopt, "clicked label=Save"},
      {"other title inside the frame", cx, cy, "OK", true, std::nullopt, "clicked label=Cancel"},
      // GTK 3 list rows offer no action at all: the press is refused, not faked.
      {"list row", bx, by, "Beta", false, "ax_error_-2", ""},
      {"other title outside the frame", edge_x, cy, "OK", false, "mismatch", ""},
      {"punctuation only", edge_x, cy, "...", false, "mismatch", ""},
      {"plain text", px, py, std::nullopt, false, "not_interactive", ""},
  };
  for (const auto& c : cases) {
    auto outcome = press_at(c.x, c.y, app.pid(), c.expected_title);
    ASSERT_TRUE(outcome.ok()) << c.name << ": " << outcome.error();
    EXPECT_EQ(outcome.value().pressed, c.want_pressed) << c.name;
    EXPECT_EQ(outcome.value().reason, c.want_reason) << c.name;
    EXPECT_TRUE(outcome.value().element) << c.name;
    if (!c.want_line.empty()) EXPECT_TRUE(app.output().wait_for(c.want_line)) << c.name;
  }
  // Nothing was pressed by the refused cases.
  for (const auto& line : app.output().drain()) EXPECT_EQ(line.rfind("clicked", 0), std::string::npos) << line;
}

// A top-level window of this very process, as the overlay would be.
class OwnWindow {
 public:
  OwnWindow(int x, int y, int width, int height) {
    display_ = XOpenDisplay(nullptr);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), x, y, width, height, 0, CopyFromParent,
                            InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    XMapRaised(display_, window_);
    XSync(display_, False);
  }
  ~OwnWindow() {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }

 private:
  Display* display_;
  Window window_;
};

TEST(Press, OwnWindowAndEmptyDesktop) {
  {
    OwnWindow own(1500, 800, 200, 100);
    auto hit = element_at(1600, 850, std::nullopt);
    ASSERT_TRUE(hit.ok());
    EXPECT_FALSE(hit.value());
    auto outcome = press_at(1600, 850, std::nullopt, std::nullopt);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(desktop::write_press_outcome_reply(outcome.value()),
              R"({"pressed":false,"reason":"self_overlay","element":null})");
  }
  // Bare root window: nothing there.
  auto outcome = press_at(1900, 1070, std::nullopt, std::nullopt);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(desktop::write_press_outcome_reply(outcome.value()),
            R"({"pressed":false,"reason":"no_element","element":null})");
  auto hit = element_at(1900, 1070, std::nullopt);
  ASSERT_TRUE(hit.ok());
  EXPECT_FALSE(hit.value());
}

TEST(Press, UnknownProcessHasNoRoot) {
  auto outcome = press_at(10, 10, 999999, std::nullopt);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "failed to create AX root element");
}

}  // namespace
}  // namespace merrowin::testing
