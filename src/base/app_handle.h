#pragma once
// What the desktop operations need of the running application: app-wide
// events, the UI thread, and the native windows behind window labels. The
// GTK framework implements it; tests use a recording fake.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace merrowin {

struct NativeWindow {
  void* gtk_window = nullptr;     // GtkWindow*, valid on the UI thread only
  unsigned long x11_window = 0;   // the toplevel's X11 id, 0 before it is realised
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Delivers an app-wide event to every window that listens. Safe from any thread;
  // delivery happens on the UI thread in the order of the calls.
  virtual void emit(std::string_view event, std::string payload_json) = 0;

  // Like emit, but a not-yet-delivered event of the same name is replaced, so a
  // busy UI thread never piles up a backlog (the cursor stream).
  virtual void emit_latest(std::string_view event, std::string payload_json) = 0;

  // Runs fn later on the UI thread. Safe from any thread.
  virtual void post_to_ui(std::function<void()> fn) = 0;

  // The native window behind a window label. UI thread only.
  virtual std::optional<NativeWindow> find_window(std::string_view label) = 0;
};

using AppHandlePtr = std::shared_ptr<AppHandle>;

}  // namespace merrowin
