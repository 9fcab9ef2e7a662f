// The link opener: opens allowed addresses with the desktop's default handler
// and shows a file in the file manager. Launching goes through GIO's
// asynchronous calls so a slow handler never stalls the UI thread.

#include <gio/gio.h>
#include <sys/stat.h>

#include <memory>

#include "framework/plugins/fs/fs_scope.h"
#include "framework/plugins/opener/url_scope.h"
#include "framework/plugins/plugins.h"
#include "framework/plugins/support/call_args.h"

namespace merrowin::framework::plugins {
namespace {

// macOS privacy panes; the pages show their own Linux guidance instead.
constexpr std::string_view kSystemPreferencesScheme = "x-apple.systempreferences:";

struct PendingCall {
  PluginCall call;
  std::string fallback_uri;  // reveal: the folder to open when no file manager answers
};

bool has_prefix_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (g_ascii_tolower(text[i]) != prefix[i]) return false;
  }
  return true;
}

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingCall> pending(static_cast<PendingCall*>(data));
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) {
    pending->call.reply->resolve("null");
    return;
  }
  pending->call.reply->reject(fmt::format("cannot open the address: {}", error->message));
  g_error_free(error);
}

void launch_uri(PendingCall* pending, const std::string& uri) {
  g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, on_launched, pending);
}

void on_file_manager_answered(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<PendingCall*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
    pending->call.reply->resolve("null");
    delete pending;
    return;
  }
  g_error_free(error);
  // No file manager speaks the FileManager1 interface: open the folder instead.
  std::string folder = pending->fallback_uri;
  launch_uri(pending, folder);
}

class OpenerPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }
  void init(PluginHost& host) override {
    patterns_ = host.scopes().url_patterns;
    scopes_ = host.scopes();
    paths_ = host.paths();
  }

  void handle(PluginCall call) override {
    if (call.operation == "open_url") return open_url(std::move(call));
    if (call.operation == "reveal_item_in_dir") return reveal(std::move(call));
    call.reply->reject(fmt::format("opener.{} is not supported", call.operation));
  }

 private:
  void open_url(PluginCall call) {
    auto url = string_arg(call.args, "url");
    if (!url.ok()) return call.reply->reject(url.error());
    auto with = call.args.find("with");
    if (with != call.args.end() && !with->is_null()) {
      return call.reply->reject("opening with a chosen program is not supported");
    }
    if (auto allowed = opener::check_url_in_scope(url.value(), patterns_); !allowed.ok()) {
      return call.reply->reject(allowed.error());
    }
    if (has_prefix_ignoring_case(url.value(), kSystemPreferencesScheme)) {
      return call.reply->reject(fmt::format(
          "\"{}\" names a macOS System Settings pane; this desktop has no such pane", url.value()));
    }
    launch_uri(new PendingCall{std::move(call), {}}, url.value());
  }

  void reveal(PluginCall call) {
    auto path = string_arg(call.args, "path");
    if (!path.ok()) return call.reply->reject(path.error());
    // Only files the pages may read are shown; any other path is answered as a
    // missing one, so the answer tells nothing about files outside the scopes.
    struct stat info;
    auto in_scope =
        fs::resolve_in_scope(scopes_, paths_, path.value(), std::nullopt, fs::Access::read);
    if (path.value().empty() || path.value().front() != '/' || !in_scope.ok() ||
        ::stat(in_scope.value().c_str(), &info) != 0) {
      return call.reply->reject(fmt::format("\"{}\" does not exist", path.value()));
    }
    GFile* file = g_file_new_for_path(in_scope.value().c_str());
    GFile* parent = g_file_get_parent(file);
    char* uri = g_file_get_uri(file);
    char* parent_uri = g_file_get_uri(parent != nullptr ? parent : file);
    auto* pending = new PendingCall{std::move(call), parent_uri};

    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
      launch_uri(pending, parent_uri);
    } else {
      const char* uris[] = {uri, nullptr};
      g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                             "org.freedesktop.FileManager1", "ShowItems",
                             g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                             5000, nullptr, on_file_manager_answered, pending);
      g_object_unref(bus);
    }
    g_free(uri);
    g_free(parent_uri);
    if (parent != nullptr) g_object_unref(parent);
    g_object_unref(file);
  }

  std::vector<std::string> patterns_;
  CapabilityScopes scopes_;
  AppPaths paths_;
};

}  // namespace

PluginPtr make_opener_plugin() { return std::make_unique<OpenerPlugin>(); }

}  // namespace merrowin::framework::plugins
