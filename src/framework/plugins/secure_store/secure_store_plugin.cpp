// The sign-in record store: items in the Secret Service (GNOME Keyring,
// KWallet ...) through libsecret, shared by every window. Where no Secret
// Service runs, the items live in one file that only the user can read
// (0600), written atomically, in a folder of its own beside the logs
// ($XDG_STATE_HOME/<identifier>/secure-store): outside every folder the
// pages' file operations may read or write, so no page can read the record
// or replace the file with one any user could read. Values are never logged
// and never put into page storage.

#include <libsecret/secret.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "framework/plugins/fs/atomic_write.h"
#include "framework/plugins/plugins.h"
#include "framework/plugins/support/call_args.h"
#include "framework/plugins/support/work_queue.h"

namespace merrowin::framework::plugins {
namespace {

constexpr const char* kSecretServiceName = "org.freedesktop.secrets";
constexpr const char* kFallbackFileName = "secure-store.json";
constexpr size_t kMaxKeyLength = 128;

// Lookup, store and clear share this one schema, because its name and the "key" attribute together
// identify an item. The null entry ends the attribute list.
const SecretSchema* store_schema() {
  static const SecretSchema schema = {
      "org.merrowin.SecureStore",
      SECRET_SCHEMA_NONE,
      {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return &schema;
}

// The fallback file: one JSON object of key -> value.
class FileStore {
 public:
  explicit FileStore(std::string folder) : folder_(std::move(folder)) {}

  // A missing file, text that is not JSON and JSON that is not an object all read as an empty
  // object, so the first "set" needs no special case. The parser is told not to throw and gives a
  // discarded value instead. The buffer belongs to this method and is freed once parsed.
  Result<Json> read_all() const {
    gchar* contents = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(path().c_str(), &contents, &size, nullptr)) return Json::object();
    Json items = Json::parse(std::string_view(contents, size), nullptr, false);
    g_free(contents);
    if (items.is_discarded() || !items.is_object()) return Json::object();
    return items;
  }

  // Replaces the whole file with `items`, so callers pass everything that is to be kept. The
  // folder is made first, since on the first write it may not exist yet.
  Result<void> write_all(const Json& items) const {
    MW_TRY_VOID(fs::make_directories(folder_, 0700));
    return fs::write_file_atomically(path(), items.dump(), 0600);
  }

  std::string path() const { return folder_ + "/" + kFallbackFileName; }

 private:
  std::string folder_;
};

// Carries a call through libsecret's untyped callback pointer. run_secret_service allocates it,
// and the callback that finishes the operation takes ownership and deletes it.
struct SecretCall {
  PluginCall call;
};

// Validates a call, picks the backend once, then runs the call there. Secret Service calls are
// asynchronous and settle in their on_... callbacks; file calls run on the work queue and settle
// from its thread.
class SecureStorePlugin final : public Plugin {
 public:
  std::string_view name() const override { return "secure-store"; }
  // Has to run before the first call, because file_ is null until then. A log folder
  // "/state/app/logs" gives "/state/app/secure-store"; this relies on the path having no trailing
  // slash, where parent_path would drop only the slash.
  void init(PluginHost& host) override {
    const auto& paths = host.paths();
    const std::string folder = std::filesystem::path(paths.log_dir).parent_path().string() + "/secure-store";
    // Only this folder is read: a file of the same name in a folder the pages
    // can write is never taken for the record, so no page can sign the user in.
    file_ = std::make_unique<FileStore>(folder);
  }

  // All argument checks happen here, before a backend is chosen. run_secret_service and run_file
  // therefore read "key", and for "set" also "value", without checking them again.
  void handle(PluginCall call) override {
    auto key = string_arg(call.args, "key");
    if (!key.ok()) return call.reply->reject(key.error());
    if (key.value().empty() || key.value().size() > kMaxKeyLength) {
      return call.reply->reject("argument `key` must be 1 to 128 characters");
    }
    const std::string& op = call.operation;
    if (op != "get" && op != "set" && op != "delete") {
      return call.reply->reject(fmt::format("secure-store.{} is not supported", op));
    }
    if (op == "set") {
      if (auto value = string_arg(call.args, "value"); !value.ok()) {
        return call.reply->reject(value.error());
      }
    }
    // `op` refers into `call`, so it must not be used once the call has been moved into this
    // callback. The lambda is mutable so that it can move the call onwards.
    with_backend([this, call = std::move(call)](bool secret_service) mutable {
      if (secret_service) {
        run_secret_service(std::move(call));
      } else {
        // The queue's single thread keeps disk work off the caller's thread and runs one
        // read-change-write cycle at a time, so two "set" calls cannot overwrite each other's
        // items.
        queue_.post([this, call = std::move(call)] { answer(call, run_file(call)); });
      }
    });
  }

 private:
  // Asks the session bus once whether a Secret Service runs.
  void with_backend(std::function<void(bool)> then) {
    // Once the backend is known the callback runs at once, inside this call.
    if (secret_service_) return then(*secret_service_);
    waiting_.push_back(std::move(then));
    // Only the first waiting call starts the bus query; calls arriving before the answer join the
    // list and are released with it.
    if (waiting_.size() > 1) return;
    // Both bus callbacks get a plain pointer to this plugin, so it has to outlive the query.
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, &SecureStorePlugin::on_bus, this);
  }

  static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<SecureStorePlugin*>(data);
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    if (bus == nullptr) return self->settle_backend(false);
    // NameHasOwner reports whether the service is running now and does not start it. The pending
    // call keeps its own reference to the connection, which is why ours can be dropped right
    // after.
    g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameHasOwner",
                           g_variant_new("(s)", kSecretServiceName), G_VARIANT_TYPE("(b)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &SecureStorePlugin::on_owner, self);
    g_object_unref(bus);
  }

  static void on_owner(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<SecureStorePlugin*>(data);
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    // GVariant writes a gboolean, which is wider than bool, so the variable must have this type.
    // It starts as FALSE, so a failed query selects the file.
    gboolean owned = FALSE;
    if (reply != nullptr) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    }
    self->settle_backend(owned);
  }

  void settle_backend(bool secret_service) {
    // The choice is kept for the life of the plugin; a service that starts later is not picked up.
    // It is set before the waiting callbacks run, so a call made from one of them goes straight
    // through.
    secret_service_ = secret_service;
    if (!secret_service) {
      std::fprintf(stderr,
                   "[secure-store] no Secret Service on the session bus; using a private file\n");
    }
    auto waiting = std::move(waiting_);
    for (auto& then : waiting) then(secret_service);
  }

  void run_secret_service(PluginCall call) {
    // The key is copied out before the next line moves the call away.
    std::string key = call.args["key"].get<std::string>();
    auto* pending = new SecretCall{std::move(call)};
    const std::string& op = pending->call.operation;
    if (op == "get") {
      // The first nullptr is the cancellable, the last one ends the list of attribute names and
      // values. Leaving out the last would make libsecret read past the arguments.
      secret_password_lookup(store_schema(), nullptr, &SecureStorePlugin::on_looked_up, pending,
                             "key", key.c_str(), nullptr);
    } else if (op == "set") {
      std::string value = pending->call.args["value"].get<std::string>();
      // The key serves twice: as the label a keyring program displays and as the attribute used
      // for finding the item. Storing under a key that already exists updates that item.
      secret_password_store(store_schema(), SECRET_COLLECTION_DEFAULT, key.c_str(), value.c_str(),
                            nullptr, &SecureStorePlugin::on_stored, pending, "key", key.c_str(),
                            nullptr);
    } else {
      secret_password_clear(store_schema(), nullptr, &SecureStorePlugin::on_cleared, pending, "key",
                            key.c_str(), nullptr);
    }
  }

  // Takes over the error and frees it after its message has been copied into the reply. `pending`
  // stays with the caller.
  static void settle_error(SecretCall* pending, GError* error) {
    pending->call.reply->reject(fmt::format("the secure store failed: {}", error->message));
    g_error_free(error);
  }

  static void on_looked_up(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<SecretCall> pending(static_cast<SecretCall*>(data));
    GError* error = nullptr;
    gchar* value = secret_password_lookup_finish(result, &error);
    if (error != nullptr) return settle_error(pending.get(), error);
    // No value and no error means there is no such item, which the page sees as null, as it does
    // from run_file.
    if (value == nullptr) return pending->call.reply->resolve("null");
    std::string text = reply_text(Json(value));
    // secret_password_free wipes the buffer before releasing it, which g_free would not do. The
    // reply text has to be built first, since it reads from that buffer.
    secret_password_free(value);
    pending->call.reply->resolve(std::move(text));
  }

  static void on_stored(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<SecretCall> pending(static_cast<SecretCall*>(data));
    GError* error = nullptr;
    if (!secret_password_store_finish(result, &error)) return settle_error(pending.get(), error);
    pending->call.reply->resolve("null");
  }

  static void on_cleared(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<SecretCall> pending(static_cast<SecretCall*>(data));
    GError* error = nullptr;
    secret_password_clear_finish(result, &error);  // false also when there was nothing to remove
    if (error != nullptr) return settle_error(pending.get(), error);
    pending->call.reply->resolve("null");
  }

  // Runs on the queue's thread and loads the whole file for each call. "get" answers null for a
  // key that is absent or whose value is not a string; "set" and "delete" answer null on success,
  // like the Secret Service path.
  Result<Json> run_file(const PluginCall& call) {
    std::string key = call.args["key"].get<std::string>();
    Json items = MW_TRY(file_->read_all());
    if (call.operation == "get") {
      auto it = items.find(key);
      return it != items.end() && it->is_string() ? *it : Json(nullptr);
    }
    if (call.operation == "set") {
      items[key] = call.args["value"].get<std::string>();
    } else {
      // Deleting an absent key succeeds without writing, so it does not create the file.
      if (!items.contains(key)) return Json(nullptr);
      items.erase(key);
    }
    MW_TRY_VOID(file_->write_all(items));
    return Json(nullptr);
  }

  std::unique_ptr<FileStore> file_;
  // Empty until the bus query has settled. Neither this nor waiting_ has a lock, so handle and the
  // bus callbacks must run on the same thread.
  std::optional<bool> secret_service_;
  std::vector<std::function<void(bool)>> waiting_;
  // Declared last so that it is destroyed first: its destructor finishes the queued jobs, and they
  // still use file_.
  WorkQueue queue_{"mw-secure-store"};
};

}  // namespace

PluginPtr make_secure_store_plugin() { return std::make_unique<SecureStorePlugin>(); }

}  // namespace merrowin::framework::plugins
