/*
 * Lets one copy of the app run per session by claiming a name on the session bus. The first copy
 * offers an object with an Activate method and then asks for the name, keeping both for life; a
 * later copy finds the name taken, calls Activate on the owner and is told AnotherRuns. When the
 * bus cannot be reached or the request for the name fails, the answer is First, so the app starts
 * anyway.
 */
#include "framework/single_instance.h"

#include <gio/gio.h>

#include <cstdio>
#include <memory>

namespace merrowin::framework {
namespace {

// What desktops use to raise a running application (GApplication speaks it too).
constexpr const char* kInterface = "org.freedesktop.Application";
constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.Application'>"
    "<method name='Activate'><arg type='a{sv}' name='platform_data' direction='in'/></method>"
    "</interface></node>";
// RequestName: fail at once rather than wait in the queue for the name.
constexpr guint32 kDoNotQueue = 4;
// These two are reply codes, while kDoNotQueue is a request flag, so the shared value 4 means two
// different things.
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;
constexpr int kActivateTimeoutMs = 5000;

// "/com/example/app" for "com.example.app", as GApplication names its object.
std::string object_path(const std::string& identifier) {
  // "com.example.my-app" gives "/com/example/my_app", since object paths allow no dash.
  std::string path = "/";
  for (char c : identifier) {
    if (c == '.')
      path += '/';
    else if (c == '-')
      path += '_';
    else
      path += c;
  }
  return path;
}

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
  // The callback runs before the reply, so the other copy waits for it, up to its own timeout.
  if (g_strcmp0(method, "Activate") == 0) {
    (*static_cast<std::function<void()>*>(data))();
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                        "no method %s", method);
}

// Takes over and frees `error`, so the caller's pointer must not be used again.
void report(const char* what, GError* error) {
  std::fprintf(stderr, "[app] %s: %s\n", what, error ? error->message : "no answer");
  if (error) g_error_free(error);
}

// Blocks the second copy for at most kActivateTimeoutMs. The argument is an empty a{sv}, the type
// that kIntrospection declares.
bool activate_owner(GDBusConnection* bus, const std::string& identifier) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, identifier.c_str(), object_path(identifier).c_str(), kInterface, "Activate",
      g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kActivateTimeoutMs, nullptr, &error);
  if (!reply) {
    report("the running copy did not answer", error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace

InstanceClaim claim_single_instance(const std::string& identifier,
                                    std::function<void()> on_activate) {
  // Unique names such as ":1.42" pass the first test, but the bus hands them out itself and they
  // cannot be requested.
  if (!g_dbus_is_name(identifier.c_str()) || g_dbus_is_unique_name(identifier.c_str())) {
    std::fprintf(stderr, "[app] %s is no bus name; a second copy is not kept out\n",
                 identifier.c_str());
    return InstanceClaim::First;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    report("no session bus, so a second copy is not kept out", error);
    return InstanceClaim::First;
  }
  // The object is there before the name: a later start may call it at once.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {}};
  // On the heap because calls arrive after this function has returned; unregistering the object
  // deletes it.
  auto* handler = new std::function<void()>(std::move(on_activate));
  guint registration = g_dbus_connection_register_object(
      bus, object_path(identifier).c_str(), node->interfaces[0], &vtable, handler,
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); }, &error);
  if (registration == 0) {
    report("cannot offer the activation call", error);
    // report has freed it, and GLib expects a null error for the next call. The claim goes on
    // without the object.
    error = nullptr;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", identifier.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!reply) {
    report("cannot claim the app's bus name, so a second copy is not kept out", error);
    return InstanceClaim::First;  // the bus connection stays, with the object on it
  }
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  if (answer == kPrimaryOwner || answer == kAlreadyOwner)
    return InstanceClaim::First;  // held for life
  if (registration != 0) g_dbus_connection_unregister_object(bus, registration);
  // The result does not change the answer: the name is taken even if its owner stays silent.
  activate_owner(bus, identifier);
  g_object_unref(bus);
  return InstanceClaim::AnotherRuns;
}

}  // namespace merrowin::framework
