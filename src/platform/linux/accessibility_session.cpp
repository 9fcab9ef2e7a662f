#include "platform/accessibility_session.h"

#include <X11/Xlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/linux/atspi_bus.h"
#include "platform/linux/atspi_desktop.h"

namespace merrowin::platform {
namespace {

constexpr int kTimeoutMs = 1500;

GDBusConnection* session_bus() { return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); }

// The session's switches that toolkits consult before building their trees:
// "IsEnabled" for most, "ScreenReaderEnabled" for Qt.
std::optional<bool> status_enabled(GDBusConnection* session, const char* property = "IsEnabled") {
  GVariant* reply = g_dbus_connection_call_sync(
      session, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.a11y.Status", property), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, nullptr);
  if (!reply) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::optional<bool> enabled;
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) enabled = g_variant_get_boolean(value);
  if (value) g_variant_unref(value);
  g_variant_unref(reply);
  return enabled;
}

// The registry on the accessibility bus answers a request.
std::optional<std::string> bus_problem() {
  std::string error;
  GDBusConnection* bus = linux_impl::connect_accessibility_bus(&error);
  if (!bus) return error.empty() ? std::string("the accessibility bus did not answer") : error;
  GError* gerror = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
                                                "org.a11y.atspi.Accessible", "GetChildren", nullptr,
                                                G_VARIANT_TYPE("(a(so))"), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs,
                                                nullptr, &gerror);
  std::optional<std::string> problem;
  if (!reply) problem = gerror ? gerror->message : "the accessibility registry did not answer";
  if (reply) g_variant_unref(reply);
  g_clear_error(&gerror);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return problem;
}

bool wayland_session() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return type && std::strcmp(type, "wayland") == 0;
}

}  // namespace

namespace {

// The full check, made by the monitor's worker: the switch on the session
// bus and an answer from the accessibility registry, over a connection to
// the accessibility bus that is kept between checks.
class AccessibilityMonitor {
 public:
  // The latest answer; a stale one is refreshed behind the caller's back.
  // Only the very first call waits for an answer (bounded by the calls'
  // time-outs).
  bool answer() {
    std::unique_lock lock(mutex_);
    start_locked();
    if (!value_) {
      request_locked();
      changed_.wait_for(lock, std::chrono::milliseconds(4 * kTimeoutMs), [&] { return value_.has_value(); });
      return value_.value_or(false);
    }
    if (std::chrono::steady_clock::now() - refreshed_ > kFreshFor) request_locked();
    return *value_;
  }

  // A new answer, waited for: after the switch was changed.
  bool fresh_answer() {
    std::unique_lock lock(mutex_);
    start_locked();
    const uint64_t wanted = ++requested_;
    wake_.notify_one();
    changed_.wait_for(lock, std::chrono::milliseconds(4 * kTimeoutMs), [&] { return answered_ >= wanted; });
    return value_.value_or(false);
  }

 private:
  static constexpr auto kFreshFor = std::chrono::seconds(1);

  void start_locked() {
    if (started_) return;
    started_ = true;
    std::thread([this] { run(); }).detach();
  }
  void request_locked() {
    if (requested_ == answered_) ++requested_;
    wake_.notify_one();
  }

  void run() {
    for (;;) {
      uint64_t serving = 0;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return requested_ > answered_; });
        serving = requested_;
      }
      const bool enabled = check();
      std::lock_guard lock(mutex_);
      value_ = enabled;
      refreshed_ = std::chrono::steady_clock::now();
      answered_ = serving;
      changed_.notify_all();
    }
  }

  bool check() {
    GDBusConnection* session = session_bus();
    if (!session) return false;
    auto enabled = status_enabled(session);
    g_object_unref(session);
    if (!enabled.value_or(false)) return false;
    if (!bus_ || g_dbus_connection_is_closed(bus_)) {
      if (bus_) g_object_unref(bus_);
      std::string error;
      bus_ = linux_impl::connect_accessibility_bus(&error);
      if (!bus_) return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
                                                  "org.a11y.atspi.Accessible", "GetChildren", nullptr,
                                                  G_VARIANT_TYPE("(a(so))"), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs,
                                                  nullptr, nullptr);
    if (!reply) {
      // A bus that stopped answering is connected afresh next time.
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
      bus_ = nullptr;
      return false;
    }
    g_variant_unref(reply);
    return true;
  }

  std::mutex mutex_;
  std::condition_variable wake_, changed_;
  bool started_ = false;
  uint64_t requested_ = 0, answered_ = 0;
  std::optional<bool> value_;
  std::chrono::steady_clock::time_point refreshed_;
  GDBusConnection* bus_ = nullptr;  // the worker's alone
};

AccessibilityMonitor& monitor() {
  static auto* instance = new AccessibilityMonitor();  // lives as long as the program
  return *instance;
}

}  // namespace

bool accessibility_enabled() { return monitor().answer(); }

bool enable_session_accessibility() {
  GDBusConnection* session = session_bus();
  if (!session) return false;
  // The bus launcher keeps the desktop's toolkit-accessibility and
  // screen-reader settings in step with these properties where they exist.
  // Qt reads its switch only when it starts: Qt applications already
  // running join after a restart.
  for (const char* property : {"IsEnabled", "ScreenReaderEnabled"}) {
    if (status_enabled(session, property).value_or(false)) continue;
    GVariant* reply = g_dbus_connection_call_sync(
        session, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", property, g_variant_new_boolean(TRUE)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
  }
  g_object_unref(session);
  return monitor().fresh_answer();
}

std::optional<SessionFailure> input_problem() {
  // Wayland is known without a connection.
  if (wayland_session()) return linux_impl::display_problem(nullptr);
  Display* display = XOpenDisplay(nullptr);
  auto problem = linux_impl::display_problem(display);
  if (display) XCloseDisplay(display);
  return problem;
}

std::optional<SessionFailure> automation_problem() {
  if (auto problem = input_problem()) return problem;
  if (auto bus = bus_problem()) return SessionFailure{true, *bus};
  return std::nullopt;
}

namespace linux_impl {

std::optional<SessionFailure> display_problem(Display* display) {
  if (wayland_session())
    return SessionFailure{true, "a Wayland session does not allow input or hit tests across applications"};
  if (!display) return SessionFailure{true, "no X display"};
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(display, "XTEST", &opcode, &event, &error))
    return SessionFailure{true, "the X display has no XTest extension"};
  return std::nullopt;
}

}  // namespace linux_impl

}  // namespace merrowin::platform
