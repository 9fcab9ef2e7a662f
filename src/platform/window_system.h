#pragma once
// What the apps-and-windows operations need of the window system: the managed
// top-level windows with their owners, activation and polite closing.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace merrowin::platform {

struct TopLevelWindow {
  uint32_t id = 0;
  uint32_t pid = 0;              // 0 when the window does not say
  std::string title;
  std::string wm_class;          // class part of WM_CLASS, e.g. "Gedit"
  std::string wm_instance;       // instance part of WM_CLASS, e.g. "gedit"
  std::string application_id;    // _GTK_APPLICATION_ID, empty when absent
  double x = 0;                  // client area in global points
  double y = 0;
  double width = 0;
  double height = 0;
  bool on_screen = false;        // mapped, not minimised
  bool ordinary = true;          // an application window, not a dock, desktop, menu or tooltip
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // Windows managed by the window manager, front to back. Fails when no
  // EWMH window manager runs.
  virtual Result<std::vector<TopLevelWindow>> managed_windows() = 0;

  // Top-level windows found by walking the window tree, front to back: the
  // answer when no window manager keeps a client list.
  virtual Result<std::vector<TopLevelWindow>> tree_windows() = 0;

  virtual std::optional<uint32_t> active_window() = 0;

  // Asks the window manager to activate (raise and focus) the window.
  virtual Result<void> activate(uint32_t window) = 0;

  // Whether keyboard input now goes to the window (or a child of it).
  virtual bool has_keyboard_focus(uint32_t window) = 0;

  // Asks the window's owner to close it, as the close button would.
  virtual Result<void> request_close(uint32_t window) = 0;
};

// Connects to the display; the error names why not.
Result<std::unique_ptr<WindowSystem>> open_window_system();

}  // namespace merrowin::platform
