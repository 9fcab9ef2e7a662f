#pragma once
// A desktop of the test's own: an Xvfb server of a chosen size with openbox,
// so tests may change monitors and place windows without disturbing anyone.
// DISPLAY points at it for the rest of the process.

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "../fixtures/test_child.h"

namespace merrowin::testing {

class PrivateDesktop {
 public:
  // prepare runs once the server is up, before the window manager starts
  // (openbox may miss windows mapped while it settles a monitor change).
  explicit PrivateDesktop(const std::string& size, const std::function<void()>& prepare = {}) {
    for (int n = 150; n < 250; ++n) {
      const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      if (access(lock.c_str(), F_OK) == 0 || access(socket.c_str(), F_OK) == 0) continue;
      display_ = ":" + std::to_string(n);
      break;
    }
    xvfb_ = Child({"Xvfb", display_, "-screen", "0", size + "x24", "-nolisten", "tcp", "-br", "+extension", "RANDR",
                   "+extension", "Composite"});
    const std::string socket = "/tmp/.X11-unix/X" + display_.substr(1);
    if (!wait_until([&] { return access(socket.c_str(), F_OK) == 0; }, std::chrono::seconds(10))) {
      throw std::runtime_error("Xvfb did not start");
    }
    setenv("DISPLAY", display_.c_str(), 1);
    if (prepare) prepare();
    openbox_ = Child({"openbox"});
    const bool managed = wait_until([] { return run({"sh", "-c", "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'"}) == 0; },
                                    std::chrono::seconds(10));
    if (!managed) throw std::runtime_error("openbox did not start");
    if (!wait_for_window_manager()) throw std::runtime_error("openbox does not manage windows");
  }

  const std::string& display() const { return display_; }

 private:
  // openbox announces itself before it is ready and loses windows mapped in
  // between: map a probe window until it gets framed.
  static bool wait_for_window_manager();

  std::string display_;
  Child xvfb_;
  Child openbox_;
};

}  // namespace merrowin::testing
