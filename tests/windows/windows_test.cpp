// Apps and windows against the input fixture under a real window manager.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "desktop/accessibility.h"
#include "desktop/keyboard.h"
#include "desktop/screen.h"
#include "desktop/windows.h"
#include "desktop/windows_naming.h"
#include "fixtures/input_fixture_client.h"

namespace merrowin::desktop::windows {
namespace {

using merrowin::testing::ChildProcess;
using merrowin::testing::fields;
using namespace std::chrono_literals;

// Has to equal the Name= line of the first desktop entry, because the tests use it both as the
// filter for listing windows and as the app to focus, open and close.
constexpr char kAppName[] = "Merrowin Input Fixture";
// Doubles as the file name of the desktop entry without its suffix, which is what the app list is
// expected to report as bundle_id. The entry's StartupWMClass repeats the same text as a literal,
// so change both together.
constexpr char kAppId[] = "merrowin-input-fixture";

// An app whose every name differs: desktop entry name, entry id, WM_CLASS
// class and instance, program and accessibility name.
constexpr char kNotesName[] = "Quill Notes";
constexpr char kNotesId[] = "org.example.QuillNotes";
// Passed to the fixture as --prgname and written as the entry's StartupWMClass. That shared value
// ties a window of the fixture program to this entry instead of the first one.
constexpr char kNotesClass[] = "quill-notes";
constexpr char kNotesAccessible[] = "Quill Accessible";

// Shares one temporary data folder with two desktop entries across the suite, both launching the
// same fixture program under different names. Tests start the fixture directly when they need its
// output or exit status, or through open_app_blocking when the launch itself is tested. Either way
// they poll for the window before acting on it, since a started process does not yet have a listed
// window.
class WindowsTest : public ::testing::Test {
 protected:
  // The desktop entry lives in a private data folder, set before GIO first reads it.
  static void SetUpTestSuite() {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/merrowin-windows-XXXXXX";
    data_home_ = mkdtemp(pattern);
    std::filesystem::create_directories(data_home_ / "applications");
    std::ofstream entry(data_home_ / "applications" / (std::string(kAppId) + ".desktop"));
    // The title in Exec differs from the titles given to start_fixture, so a test can tell that a
    // window came from launching this entry.
    entry << "[Desktop Entry]\nType=Application\nName=" << kAppName << "\nExec=" << INPUT_FIXTURE_PATH
          << " --title Opened-Fixture\nStartupWMClass=merrowin-input-fixture\n";
    entry.close();
    std::ofstream notes(data_home_ / "applications" / (std::string(kNotesId) + ".desktop"));
    notes << "[Desktop Entry]\nType=Application\nName=" << kNotesName << "\nExec=" << INPUT_FIXTURE_PATH
          << " --title Opened-Notes --prgname " << kNotesClass << "\nStartupWMClass=" << kNotesClass << "\n";
    notes.close();
    // The last argument replaces a value already in the environment, so the entries are looked up
    // here and not in the user's own data folder.
    setenv("XDG_DATA_HOME", data_home_.c_str(), 1);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(data_home_); }

  // Takes the arguments by value because the program path is inserted in front of them as the
  // first element.
  static ChildProcess start_fixture(std::vector<std::string> args) {
    args.insert(args.begin(), INPUT_FIXTURE_PATH);
    return ChildProcess(args);
  }

  // The window manager maps and places windows a moment after the client asks.
  static std::optional<WindowInfo> wait_window(const std::string& title) {
    // Up to 300 tries with 10 ms between them, so about 3 s of sleeping plus the time the list
    // calls take. A failed listing counts as one more try, not as an error.
    for (int i = 0; i < 300; ++i) {
      // The filter means only windows listed under kAppName are found; a window that belongs to
      // the notes entry needs its own loop.
      auto windows = list_windows_blocking(std::string(kAppName));
      if (windows.ok()) {
        for (const auto& w : windows.value()) {
          if (w.title == title) return w;
        }
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  static std::filesystem::path data_home_;
};

std::filesystem::path WindowsTest::data_home_;

TEST_F(WindowsTest, ListsWindowsWithFramesAndApps) {
  auto app = start_fixture({"--title", "List-A", "--x", "200", "--y", "150"});
  auto ready = app.wait_for("ready", merrowin::testing::kFixtureStartLimit);
  ASSERT_TRUE(ready);
  auto f = fields(*ready);
  auto window = wait_window("List-A");
  ASSERT_TRUE(window);
  // Compared as text, so the fixture has to print its window id in decimal.
  EXPECT_EQ(std::to_string(window->window_id), f["window"]);
  EXPECT_EQ(window->app_name, kAppName);
  // Position and size are checked against what the fixture reports, not against the 200 and 150 it
  // asked for, because a window manager may place a window elsewhere.
  EXPECT_EQ(window->x, std::stod(f["x"]));
  EXPECT_EQ(window->y, std::stod(f["y"]));
  EXPECT_EQ(window->width, std::stod(f["width"]));
  EXPECT_EQ(window->height, std::stod(f["height"]));
  EXPECT_TRUE(window->is_on_screen);

  auto apps = list_apps_blocking();
  ASSERT_TRUE(apps.ok()) << apps.error();
  // Looked up by process id, since the desktop running the tests may list other apps too.
  auto it = std::find_if(apps.value().begin(), apps.value().end(),
                         [&](const AppInfo& a) { return a.pid == static_cast<uint32_t>(app.pid()); });
  ASSERT_NE(it, apps.value().end());
  EXPECT_EQ(it->name, kAppName);
  EXPECT_EQ(it->bundle_id, std::optional<std::string>(kAppId));

  // A filter that matches nothing is a success with an empty list, unlike focusing or closing an
  // unknown app, which is an error.
  auto unmatched = list_windows_blocking(std::string("no such app"));
  ASSERT_TRUE(unmatched.ok()) << unmatched.error();
  EXPECT_TRUE(unmatched.value().empty());
}

TEST_F(WindowsTest, FocusActivatesAndRaisesTheTitledWindow) {
  auto app = start_fixture({"--title", "Raise-A", "--second-title", "Raise-B"});
  ASSERT_TRUE(wait_window("Raise-A"));
  ASSERT_TRUE(wait_window("Raise-B"));
  // Whichever window starts in front, this order forces at least two real changes: with Raise-A in
  // front the second and third rounds switch, with Raise-B in front all three do.
  for (std::string title : {"Raise-A", "Raise-B", "Raise-A"}) {
    SCOPED_TRACE(title);
    ASSERT_TRUE(focus_window_blocking(kAppName, title).ok());
    EXPECT_TRUE(app.wait_for("focus title=" + title));
    auto windows = list_windows_blocking(std::string(kAppName));
    ASSERT_TRUE(windows.ok() && !windows.value().empty());
    // The window list runs front to back, so the raised window must be its first element.
    EXPECT_EQ(windows.value().front().title, title);
    auto apps = list_apps_blocking();
    ASSERT_TRUE(apps.ok());
    for (const auto& a : apps.value()) {
      // Checks both directions: the flag must be set on the fixture and clear on every other
      // listed app.
      EXPECT_EQ(a.is_frontmost, a.pid == static_cast<uint32_t>(app.pid())) << a.name;
    }
  }
  // A title no window has leaves the activation alone standing.
  EXPECT_TRUE(focus_window_blocking(kAppName, std::string("no such title")).ok());
  EXPECT_EQ(focus_window_blocking("Nope", std::nullopt).error(), "Focus failed: App not found: Nope");
}

TEST_F(WindowsTest, OpensOnlyInstalledAppsByNameOrId) {
  for (std::string name : {std::string(kAppName), std::string(kAppId)}) {
    SCOPED_TRACE(name);
    auto opened = open_app_blocking(name);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_TRUE(wait_window("Opened-Fixture"));
    // The app was launched through its entry, so no ChildProcess here holds it. Ending it before
    // the next round keeps that round from finding this window and passing without a launch of its
    // own.
    EXPECT_TRUE(close_app_blocking(kAppName, true).ok());
  }
  // A name is never a path or a command line.
  for (std::string name : {"/usr/bin/xmessage", "sh -c true", "Nope App", "../merrowin-input-fixture"}) {
    auto refused = open_app_blocking(name);
    ASSERT_FALSE(refused.ok()) << name;
    // rfind with position 0 can match only at the start, so this is a prefix test. The reason
    // after the colon is left open.
    EXPECT_EQ(refused.error().rfind("Could not open app '" + name + "': ", 0), 0u) << refused.error();
  }
}

TEST_F(WindowsTest, PoliteCloseAsksTheAppToClose) {
  auto app = start_fixture({"--title", "Close-Polite"});
  ASSERT_TRUE(wait_window("Close-Polite"));
  // Leaving the force argument empty must behave like a polite close: the fixture reports the
  // request and then exits by itself with status 0.
  ASSERT_TRUE(close_app_blocking(kAppName, std::nullopt).ok());
  EXPECT_TRUE(app.wait_for("close-requested title=Close-Polite"));
  auto status = app.wait_exit(5s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_EQ(close_app_blocking("Nope", false).error(), "Close failed: App not found: Nope");
}

TEST_F(WindowsTest, ForcedCloseEndsTheAppAndSparesASameNamedProcess) {
  // Runs the same program without a window. A forced close that picked its target by program name
  // would end this process as well.
  auto decoy = start_fixture({"--no-window"});
  ASSERT_TRUE(decoy.wait_for("decoy"));
  auto app = start_fixture({"--title", "Close-Forced"});
  ASSERT_TRUE(wait_window("Close-Forced"));
  auto closed = close_app_blocking(kAppName, true);
  ASSERT_TRUE(closed.ok()) << closed.error();
  auto status = app.wait_exit(5s);
  ASSERT_TRUE(status);
  // Death by SIGKILL shows that the force flag took effect; a polite close would end in a normal
  // exit.
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
  EXPECT_TRUE(decoy.running());
}

TEST_F(WindowsTest, ForcedCloseSignalsTheAppsOwnProcessOnly) {
  auto app = start_fixture({"--spawn-child", "--title", "Close-Parent"});
  auto child_line = app.wait_for("child");
  ASSERT_TRUE(child_line);
  // The child is started by the fixture, so its id is known only from the line the fixture prints.
  const pid_t child = std::stoi(fields(*child_line)["pid"]);
  ASSERT_TRUE(wait_window("Close-Parent"));
  auto closed = close_app_blocking(kAppName, true);
  ASSERT_TRUE(closed.ok()) << closed.error();
  auto status = app.wait_exit(5s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
  // Its child runs the same program but owns no window of the app.
  std::this_thread::sleep_for(200ms);
  // The child belongs to the fixture, not to this process, so it cannot be waited for here and its
  // state is read from /proc. If it is gone, the file does not open, the line stays empty and the
  // search below gives npos.
  std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The program name stands in parentheses and may itself contain spaces or a parenthesis, so the
  // last one is searched for. In "42 (input_fixture) S 1" it is at index 17 and the state letter
  // two further, at 19.
  const auto close_paren = line.rfind(')');
  ASSERT_NE(close_paren, std::string::npos) << "the child is gone";
  // A killed process that nobody has reaped still has a stat file, with state Z, so finding the
  // file is not enough to prove that the child lives.
  EXPECT_NE(line[close_paren + 2], 'Z') << "the child running the same program was ended too";
  // The child has outlived its parent, so the test ends it itself.
  kill(child, SIGKILL);
}

TEST_F(WindowsTest, ForcedCloseLeavesAWindowOfAnotherMachineAlone) {
  // Its process id is that machine's, so no local process may be ended for it.
  auto app = start_fixture({"--title", "Close-Remote", "--client-machine", "elsewhere.invalid"});
  ASSERT_TRUE(wait_window("Close-Remote"));
  auto apps = list_apps_blocking();
  ASSERT_TRUE(apps.ok()) << apps.error();
  // Found by name, because the process id of this app is expected to be 0 and cannot identify it.
  auto listed = std::find_if(apps.value().begin(), apps.value().end(),
                             [](const AppInfo& a) { return a.name == kAppName; });
  ASSERT_NE(listed, apps.value().end());
  EXPECT_EQ(listed->pid, 0u);
  EXPECT_EQ(close_app_blocking(kAppName, true).error(),
            fmt::format("Close failed: no process of '{}' can be ended by this user", kAppName));
  EXPECT_TRUE(app.running());
}

// Names travel from one command to the next: every name the app list, the
// window list and the capture targets give for an app is accepted by every
// command that takes an app name, and so are its WM_CLASS, program and
// accessibility name.
TEST_F(WindowsTest, EveryNameHandedOutIsAcceptedByEveryCommandThatTakesOne) {
  auto app = start_fixture({"--title", "Names-A", "--prgname", kNotesClass, "--app-name", kNotesAccessible});
  ASSERT_TRUE(app.wait_for("ready", merrowin::testing::kFixtureStartLimit));
  const auto pid = static_cast<uint32_t>(app.pid());
  std::optional<WindowInfo> window;
  // Lists without a filter, since the name the window gets is what the test checks next;
  // wait_window would look under kAppName and miss it.
  for (int i = 0; i < 300 && !window; ++i) {
    auto windows = list_windows_blocking(std::nullopt);
    if (windows.ok())
      for (const auto& w : windows.value())
        if (w.title == "Names-A") window = w;
    if (!window) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(window);
  EXPECT_EQ(window->app_name, kNotesName);

  std::vector<std::string> names;
  auto apps = list_apps_blocking();
  ASSERT_TRUE(apps.ok()) << apps.error();
  for (const auto& a : apps.value())
    if (a.pid == pid) {
      // Names are collected from the results and not written out, so the loop below tries exactly
      // what a caller would be handed. The same name may come in twice, which only repeats the
      // checks.
      names.push_back(a.name);
      if (a.bundle_id) names.push_back(*a.bundle_id);
    }
  auto targets = screen::list_capture_targets_blocking();
  ASSERT_TRUE(targets.ok()) << targets.error();
  // Without this flag the test would pass when no capture target matched and the checks inside the
  // loop never ran.
  bool listed = false;
  for (const auto& t : targets.value())
    if (t.kind == "window" && t.id == window->window_id) {
      listed = true;
      EXPECT_EQ(t.app_name, kNotesName) << "the capture targets name the app as the app list does";
      names.push_back(t.app_name);
    }
  EXPECT_TRUE(listed);
  // GTK writes the class with a capital first letter, the instance as given.
  names.insert(names.end(), {"Quill-notes", kNotesClass, "input_fixture", kNotesAccessible});

  // The accessibility tree shows up a moment after the window.
  for (int i = 0; i < 100; ++i) {
    // Up to 100 tries 50 ms apart. If the tree never appears the loop just ends, and the check for
    // each name below reports the failure.
    if (accessibility::get_ui_elements_blocking(kNotesAccessible, false, 1).ok()) break;
    std::this_thread::sleep_for(50ms);
  }
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    auto windows = list_windows_blocking(name);
    ASSERT_TRUE(windows.ok()) << windows.error();
    // Asks only that our window is among the results, so further windows matching the name do no
    // harm.
    EXPECT_TRUE(std::any_of(windows.value().begin(), windows.value().end(),
                            [&](const WindowInfo& w) { return w.window_id == window->window_id; }));
    auto pids = app_processes(name);
    EXPECT_NE(std::find(pids.begin(), pids.end(), pid), pids.end());
    auto focused = focus_window_blocking(name, std::string("Names-A"));
    EXPECT_TRUE(focused.ok()) << focused.error();
    auto tree = accessibility::get_ui_elements_blocking(name, false, 1);
    ASSERT_TRUE(tree.ok()) << tree.error();
    EXPECT_FALSE(tree.value().empty());
    auto waited = accessibility::wait_for_blocking("element", "Names-A", name, 3000);
    EXPECT_TRUE(waited.ok()) << waited.error();
    auto pressed = keyboard::press_key_blocking("Right", name);
    EXPECT_TRUE(pressed.ok()) << pressed.error();
  }
  // Closing takes the same names; the last one ends the app.
  auto closed = close_app_blocking(names.back(), std::nullopt);
  ASSERT_TRUE(closed.ok()) << closed.error();
  EXPECT_TRUE(app.wait_for("close-requested title=Names-A"));
}

TEST_F(WindowsTest, OpensAnInstalledAppByItsWindowClassOrProgram) {
  // Neither the entry's name nor its id: it differs from the StartupWMClass "quill-notes" in its
  // first letter, so the lookup must accept the class in another case.
  auto opened = open_app_blocking("Quill-notes");
  ASSERT_TRUE(opened.ok()) << opened.error();
  for (int i = 0; i < 300; ++i) {
    auto windows = list_windows_blocking(std::string(kNotesName));
    if (windows.ok() && !windows.value().empty()) break;
    std::this_thread::sleep_for(10ms);
  }
  auto closed = close_app_blocking(kNotesName, true);
  EXPECT_TRUE(closed.ok()) << closed.error();
}

// While the user types to one of our windows, the front window is the one
// they were in before: the newest of the active-window history that is not
// ours and still shown, else the frontmost shown window that is not ours.
TEST(UserFrontWindow, StepsBackOverOurOwnWindows) {
  constexpr uint32_t kOwnPid = 100;
  // Sets only the id, the owner and whether the window is shown; the other fields keep their
  // defaults.
  auto window = [](uint32_t id, uint32_t pid, bool shown) {
    NamedWindow named;
    named.window.id = id;
    named.window.pid = pid;
    named.window.on_screen = shown;
    return named;
  };
  // Front to back: our handle (kept above), our main window, a dialog, an editor, a minimised
  // viewer.
  const std::vector<NamedWindow> windows = {window(1, kOwnPid, true), window(2, kOwnPid, true),
                                            window(3, 300, true), window(4, 400, true),
                                            window(5, 500, false)};
  struct Case {
    const char* what;
    std::optional<uint32_t> active;
    // Newest first, so the active window, where there is one, leads the list.
    std::vector<uint32_t> history;
    std::optional<uint32_t> front;
  };
  // In the row {2, 7, 5, 3}, 2 is ours, 7 is not in the window list and 5 is not shown, so 3 is
  // the answer. With the history {2} nothing remains, and the window list decides: 1 and 2 are
  // ours, so 3 again. An active window of another app is returned as it is, even 9, which the list
  // lacks.
  const Case cases[] = {
      {"another app active: that one", 4, {4, 2, 3}, 4},
      {"no window active: none", std::nullopt, {3}, std::nullopt},
      {"a window the list lacks: itself", 9, {9}, 9},
      {"ours active: the newest earlier one", 2, {2, 4, 3}, 4},
      {"ours active after our other window", 2, {2, 1, 3, 4}, 3},
      {"an earlier window gone or hidden is passed over", 2, {2, 7, 5, 3}, 3},
      {"no history: the frontmost of the others", 2, {2}, 3},
  };
  for (const auto& c : cases)
    EXPECT_EQ(user_front_window(c.active, windows, c.history, kOwnPid), c.front) << c.what;
  // With no window of another app in the history or the list, the result is empty and not our own
  // window.
  EXPECT_EQ(user_front_window(2, {window(2, kOwnPid, true)}, {2}, kOwnPid), std::nullopt)
      << "only ours";
}

}  // namespace
}  // namespace merrowin::desktop::windows
