/*
 * Finds the accessibility bus, holds a private connection to it and sends method calls over that
 * connection, one at a time or as a pipelined batch. An AtspiBus creates its own main context and
 * makes it the thread default, so replies to asynchronous calls are delivered only while call_all
 * iterates that context. ensure_connected has to succeed before requests can get anywhere; without
 * a connection they return empty results. The free functions at the end turn reply tuples into
 * element references and action names.
 */
#include "platform/linux/atspi_bus.h"

#include <cstdlib>
#include <cstring>

namespace merrowin::platform::linux_impl {
namespace {

// Requests in flight at once: enough to keep an application busy without
// running into the bus daemon's limit on pending replies per connection.
constexpr size_t kMaxInFlight = 256;

constexpr const char* kNullPath = "/org/a11y/atspi/null";

// Shared by the callbacks of one call_all, on whose stack it lives; that function does not return
// while pending is above zero, which keeps the pointers in the slots valid.
struct Batch {
  std::vector<Variant>* replies = nullptr;
  size_t pending = 0;
};

// Allocated per request and deleted by on_reply. The index puts a reply in its request's place,
// whatever order the replies arrive in.
struct Slot {
  Batch* batch;
  size_t index;
};

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* slot = static_cast<Slot*>(data);
  // Finishing gives null for an error or a timeout, which is stored as an empty Variant. The count
  // drops either way, or call_all would wait forever.
  GVariant* value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  (*slot->batch->replies)[slot->index] = Variant(value);
  slot->batch->pending--;
  delete slot;
}

}  // namespace

std::optional<std::string> accessibility_bus_address(std::string* error) {
  // A variable that is set but empty counts as unset, and the session bus is asked instead.
  if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address && *address) return std::string(address);
  GError* gerror = nullptr;
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &gerror);
  if (!session) {
    if (error) *error = gerror ? gerror->message : "no session bus";
    g_clear_error(&gerror);
    return std::nullopt;
  }
  GVariant* reply = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &gerror);
  g_object_unref(session);
  if (!reply) {
    if (error) *error = gerror ? gerror->message : "the accessibility bus did not answer";
    g_clear_error(&gerror);
    return std::nullopt;
  }
  const char* address = nullptr;
  g_variant_get(reply, "(&s)", &address);
  // The "&s" format lends a pointer into the reply, so the text must be copied before the reply is
  // released.
  std::string result = address ? address : "";
  g_variant_unref(reply);
  if (result.empty()) {
    if (error) *error = "the accessibility bus has no address";
    return std::nullopt;
  }
  return result;
}

// The caller owns the returned reference. On failure the result is null and the reason is in
// error, if one was passed.
GDBusConnection* connect_accessibility_bus(std::string* error) {
  auto address = accessibility_bus_address(error);
  if (!address) return nullptr;
  GError* gerror = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &gerror);
  if (!connection) {
    if (error) *error = gerror ? gerror->message : "cannot connect to the accessibility bus";
    g_clear_error(&gerror);
    return nullptr;
  }
  // Losing this bus must not end the process; ensure_connected replaces a closed connection.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  return connection;
}

AtspiBus::AtspiBus() {
  // Replies of pipelined calls are dispatched to this context, iterated only
  // by the accessibility thread that owns this object.
  context_ = g_main_context_new();
  g_main_context_push_thread_default(context_);
}

// Must run on the thread that constructed the object, since the context is popped from that
// thread's stack of defaults.
AtspiBus::~AtspiBus() {
  if (connection_) g_object_unref(connection_);
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

bool AtspiBus::ensure_connected(std::string* error) {
  if (connection_ && !g_dbus_connection_is_closed(connection_)) return true;
  if (connection_) g_object_unref(connection_);
  // After a failure this is null, which the other methods check before they send anything.
  connection_ = connect_accessibility_bus(error);
  if (!connection_) return false;
  // Toolkit bridges build their element cache only once some client listens
  // for events; a rare event keeps the traffic this causes negligible.
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, "org.a11y.atspi.Registry", "/org/a11y/atspi/registry", "org.a11y.atspi.Registry",
      "RegisterEvent", g_variant_new("(s)", "window:activate"), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
      nullptr);
  // The reply is only released: a registry that does not answer still leaves a usable connection,
  // so the result stays true.
  if (reply) g_variant_unref(reply);
  return true;
}

Variant AtspiBus::call(const BusCall& request, int timeout_ms, GError** error) {
  if (!connection_) {
    // The caller has handed over floating parameters that no call will consume. Sinking and then
    // dropping the reference frees them.
    if (request.parameters) g_variant_unref(g_variant_ref_sink(request.parameters));
    return Variant();
  }
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, request.target.bus_name.c_str(), request.target.path.c_str(), request.interface,
      request.method, request.parameters, request.reply_type ? G_VARIANT_TYPE(request.reply_type) : nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, error);
  return Variant(reply);
}

std::vector<Variant> AtspiBus::call_all(std::vector<BusCall> requests) {
  // Sized once, before anything is sent, because the callbacks write by index into this vector.
  std::vector<Variant> replies(requests.size());
  if (!connection_) {
    for (auto& request : requests)
      if (request.parameters) g_variant_unref(g_variant_ref_sink(request.parameters));
    return replies;
  }
  Batch batch{&replies, 0};
  size_t next = 0;
  // Tops up to the limit, then waits for replies. With 600 requests, 256 go out at once and the
  // rest follow as earlier ones finish; the loop ends when all are sent and none is pending. The
  // timeout on each call keeps a silent application from blocking it for good.
  while (next < requests.size() || batch.pending > 0) {
    while (next < requests.size() && batch.pending < kMaxInFlight) {
      const BusCall& request = requests[next];
      g_dbus_connection_call(connection_, request.target.bus_name.c_str(), request.target.path.c_str(),
                             request.interface, request.method, request.parameters,
                             request.reply_type ? G_VARIANT_TYPE(request.reply_type) : nullptr,
                             G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, on_reply,
                             new Slot{&batch, next});
      batch.pending++;
      next++;
    }
    // Blocks until the context has something to dispatch. The callbacks run here, on this same
    // thread, so the batch needs no lock.
    g_main_context_iteration(context_, TRUE);
  }
  return replies;
}

// Asks the bus daemon itself rather than the application, so a busy application does not delay the
// answer.
std::optional<int32_t> AtspiBus::pid_of(const std::string& bus_name) {
  if (!connection_) return std::nullopt;
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", bus_name.c_str()), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
  if (!reply) return std::nullopt;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return static_cast<int32_t>(pid);
}

std::optional<ElementRef> read_object_ref(GVariant* so_tuple) {
  // The type is checked first because unpacking a value of another type with this format would be
  // an error in GLib. A null or mismatched value reads as no reference.
  if (!so_tuple || !g_variant_is_of_type(so_tuple, G_VARIANT_TYPE("(so)"))) return std::nullopt;
  const char* bus = nullptr;
  const char* path = nullptr;
  g_variant_get(so_tuple, "(&s&o)", &bus, &path);
  ElementRef ref{bus ? bus : "", path ? path : ""};
  if (is_null_ref(ref)) return std::nullopt;
  return ref;
}

std::vector<std::string> read_action_names(GVariant* reply) {
  std::vector<std::string> out;
  // The reply must be non-null, with an array of three-string tuples as its first child. The names
  // keep their positions, empty ones included, so an index here is also the action's index in the
  // reply.
  GVariant* list = g_variant_get_child_value(reply, 0);
  GVariantIter iter;
  const char *name = nullptr, *description = nullptr, *binding = nullptr;
  g_variant_iter_init(&iter, list);
  while (g_variant_iter_next(&iter, "(&s&s&s)", &name, &description, &binding))
    out.push_back(name ? name : "");
  g_variant_unref(list);
  return out;
}

bool is_null_ref(const ElementRef& ref) {
  // AT-SPI uses a reserved path to say "no object"; a missing bus name or path is treated the same
  // way.
  return ref.bus_name.empty() || ref.path.empty() || ref.path == kNullPath;
}

}  // namespace merrowin::platform::linux_impl
