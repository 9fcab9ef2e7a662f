#pragma once
// A fixture window placed on screen, ready for synthetic input.

#include <gtest/gtest.h>

#include <thread>

#include "desktop/windows.h"
#include "fixtures/input_fixture_client.h"

namespace merrowin::testing {

// The program name is the window's WM_CLASS, which names the app.
inline constexpr char kFixtureApp[] = "merrowin-input-fixture";

struct FixtureWindow {
  std::unique_ptr<ChildProcess> process;
  double x = 0, y = 0, width = 0, height = 0;

  static FixtureWindow start(std::vector<std::string> args, const std::string& title) {
    args.insert(args.begin(), {INPUT_FIXTURE_PATH, "--title", title});
    FixtureWindow out;
    out.process = std::make_unique<ChildProcess>(args);
    auto ready = out.process->wait_for("ready", kFixtureStartLimit);
    EXPECT_TRUE(ready) << "fixture did not start";
    if (!ready) return out;
    auto f = fields(*ready);
    out.width = std::stod(f["width"]);
    out.height = std::stod(f["height"]);
    // The window manager may still move the window after it is mapped: take
    // its place from the window list once it is listed.
    for (int i = 0; i < 300; ++i) {
      auto windows = desktop::windows::list_windows_blocking(std::nullopt);
      if (windows.ok()) {
        for (const auto& w : windows.value()) {
          if (w.title == title) {
            out.x = w.x;
            out.y = w.y;
            return out;
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "fixture window " << title << " was not listed";
    return out;
  }
};

}  // namespace merrowin::testing
