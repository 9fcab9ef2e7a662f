// Apps and windows against the input fixture under a real window manager.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "desktop/windows.h"
#include "fixtures/input_fixture_client.h"

namespace merrowin::desktop::windows {
namespace {

using merrowin::testing::ChildProcess;
using merrowin::testing::fields;
using namespace std::chrono_literals;

constexpr char kAppName[] = "Merrowin Input Fixture";
constexpr char kAppId[] = "merrowin-input-fixture";

class WindowsTest : public ::testing::Test {
 protected:
  // The desktop entry lives in a private data folder, set before GIO first reads it.
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/merrowin-windows-XXXXXX";
    data_home_ = mkdtemp(pattern);
    std::filesystem::create_directories(data_home_ / "applications");
    std::ofstream entry(data_home_ / "applications" / (std::string(kAppId) + ".desktop"));
    entry << "[Desktop Entry]\nType=Application\nName=" << kAppName << "\nExec=" << INPUT_FIXTURE_PATH
          << " --title Opened-Fixture\nStartupWMClass=merrowin-input-fixture\n";
    entry.close();
    setenv("XDG_DATA_HOME", data_home_.c_str(), 1);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(data_home_); }

  static ChildProcess start_fixture(std::vector<std::string> args) {
    args.insert(args.begin(), INPUT_FIXTURE_PATH);
    return ChildProcess(args);
  }

  // The window manager maps and places windows a moment after the client asks.
  static std::optional<WindowInfo> wait_window(const std::string& title) {
    for (int i = 0; i < 300; ++i) {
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
  auto ready = app.wait_for("ready");
  ASSERT_TRUE(ready);
  auto f = fields(*ready);
  auto window = wait_window("List-A");
  ASSERT_TRUE(window);
  EXPECT_EQ(std::to_string(window->window_id), f["window"]);
  EXPECT_EQ(window->app_name, kAppName);
  EXPECT_EQ(window->x, std::stod(f["x"]));
  EXPECT_EQ(window->y, std::stod(f["y"]));
  EXPECT_EQ(window->width, std::stod(f["width"]));
  EXPECT_EQ(window->height, std::stod(f["height"]));
  EXPECT_TRUE(window->is_on_screen);

  auto apps = list_apps_blocking();
  ASSERT_TRUE(apps.ok()) << apps.error();
  auto it = std::find_if(apps.value().begin(), apps.value().end(),
                         [&](const AppInfo& a) { return a.pid == static_cast<uint32_t>(app.pid()); });
  ASSERT_NE(it, apps.value().end());
  EXPECT_EQ(it->name, kAppName);
  EXPECT_EQ(it->bundle_id, std::optional<std::string>(kAppId));

  auto unmatched = list_windows_blocking(std::string("no such app"));
  ASSERT_TRUE(unmatched.ok()) << unmatched.error();
  EXPECT_TRUE(unmatched.value().empty());
}

TEST_F(WindowsTest, FocusActivatesAndRaisesTheTitledWindow) {
  auto app = start_fixture({"--title", "Raise-A", "--second-title", "Raise-B"});
  ASSERT_TRUE(wait_window("Raise-A"));
  ASSERT_TRUE(wait_window("Raise-B"));
  for (std::string title : {"Raise-A", "Raise-B", "Raise-A"}) {
    SCOPED_TRACE(title);
    ASSERT_TRUE(focus_window_blocking(kAppName, title).ok());
    EXPECT_TRUE(app.wait_for("focus title=" + title));
    auto windows = list_windows_blocking(std::string(kAppName));
    ASSERT_TRUE(windows.ok() && !windows.value().empty());
    EXPECT_EQ(windows.value().front().title, title);
    auto apps = list_apps_blocking();
    ASSERT_TRUE(apps.ok());
    for (const auto& a : apps.value()) {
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
    EXPECT_TRUE(close_app_blocking(kAppName, true).ok());
  }
  // A name is never a path or a command line.
  for (std::string name : {"/usr/bin/xmessage", "sh -c true", "Nope App", "../merrowin-input-fixture"}) {
    auto refused = open_app_blocking(name);
    ASSERT_FALSE(refused.ok()) << name;
    EXPECT_EQ(refused.error().rfind("Could not open app '" + name + "': ", 0), 0u) << refused.error();
  }
}

TEST_F(WindowsTest, PoliteCloseAsksTheAppToClose) {
  auto app = start_fixture({"--title", "Close-Polite"});
  ASSERT_TRUE(wait_window("Close-Polite"));
  ASSERT_TRUE(close_app_blocking(kAppName, std::nullopt).ok());
  EXPECT_TRUE(app.wait_for("close-requested title=Close-Polite"));
  auto status = app.wait_exit(5s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_EQ(close_app_blocking("Nope", false).error(), "Close failed: App not found: Nope");
}

TEST_F(WindowsTest, ForcedCloseEndsTheAppAndSparesASameNamedProcess) {
  auto decoy = start_fixture({"--no-window"});
  ASSERT_TRUE(decoy.wait_for("decoy"));
  auto app = start_fixture({"--title", "Close-Forced"});
  ASSERT_TRUE(wait_window("Close-Forced"));
  auto closed = close_app_blocking(kAppName, true);
  ASSERT_TRUE(closed.ok()) << closed.error();
  auto status = app.wait_exit(5s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
  EXPECT_TRUE(decoy.running());
}

TEST_F(WindowsTest, ForcedCloseLeavesAWindowOfAnotherMachineAlone) {
  // Its process id is that machine's, so no local process may be ended for it.
  auto app = start_fixture({"--title", "Close-Remote", "--client-machine", "elsewhere.invalid"});
  ASSERT_TRUE(wait_window("Close-Remote"));
  auto apps = list_apps_blocking();
  ASSERT_TRUE(apps.ok()) << apps.error();
  auto listed = std::find_if(apps.value().begin(), apps.value().end(),
                             [](const AppInfo& a) { return a.name == kAppName; });
  ASSERT_NE(listed, apps.value().end());
  EXPECT_EQ(listed->pid, 0u);
  EXPECT_EQ(close_app_blocking(kAppName, true).error(),
            fmt::format("Close failed: no process of '{}' can be ended by this user", kAppName));
  EXPECT_TRUE(app.running());
}

}  // namespace
}  // namespace merrowin::desktop::windows
