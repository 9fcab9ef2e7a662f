#include "platform/accessibility_session.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>

#include "platform/linux/atspi_bus.h"
#include "platform/linux/atspi_desktop.h"

namespace merrowin::platform {
namespace {

constexpr int kTimeoutMs = 1500;

GDBusConnection* session_bus() { return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); }

// The session's switch that toolkits consult before building their trees.
std::optional<bool> status_enabled(GDBusConnection* session) {
  GVariant* reply = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus",
                                                "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr,
                                                nullptr);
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

bool accessibility_enabled() {
  GDBusConnection* session = session_bus();
  if (!session) return false;
  auto enabled = status_enabled(session);
  g_object_unref(session);
  return enabled.value_or(false) && !bus_problem();
}

bool enable_session_accessibility() {
  GDBusConnection* session = session_bus();
  if (!session) return false;
  if (!status_enabled(session).value_or(false)) {
    // The bus launcher keeps the desktop's toolkit-accessibility setting in
    // step with this property where that setting exists.
    GVariant* reply = g_dbus_connection_call_sync(
        session, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
  }
  g_object_unref(session);
  return accessibility_enabled();
}

std::optional<SessionFailure> automation_problem() {
  Display* display = XOpenDisplay(nullptr);
  auto problem = linux_impl::display_problem(display);
  if (display) XCloseDisplay(display);
  if (problem) return problem;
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
