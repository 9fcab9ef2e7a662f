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
    // Xvfb picks a free display itself and tells its number: choosing one by
    // its lock file races with other servers starting at the same moment.
    int ready[2] = {-1, -1};
    if (pipe(ready) != 0) throw std::runtime_error("pipe");
    fcntl(ready[0], F_SETFD, FD_CLOEXEC);
    xvfb_ = Child({"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0", size + "x24", "-nolisten", "tcp",
                   "-br", "+extension", "RANDR", "+extension", "Composite"});
    close(ready[1]);
    display_ = ":" + read_display_number(ready[0]);
    close(ready[0]);
    if (display_ == ":") throw std::runtime_error("Xvfb did not start");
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
  // The number Xvfb writes once it listens; empty when it ends or takes over 10 s.
  static std::string read_display_number(int fd);

  std::string display_;
  Child xvfb_;
  Child openbox_;
};

}  // namespace merrowin::testing
