#pragma once
// How platform plugins plug into the framework. The framework checks every
// page call against the capability (window label, plugin, operation, origin)
// before a plugin sees it; a plugin enforces its own scopes (URLs, folders).

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "base/records.h"
#include "base/page_call.h"

namespace merrowin::framework {

using desktop::Json;

struct PluginCall {
  std::string plugin;     // "fs", as in "plugin:fs|read_text_file"
  std::string operation;  // "read_text_file"
  Json args = Json::object();
  std::string window_label;
  std::shared_ptr<commands::Responder> reply;
};

// The application's own folders (created on first use by whoever writes there).
struct AppPaths {
  std::string config_dir;      // $XDG_CONFIG_HOME/<identifier>
  std::string data_dir;        // $XDG_DATA_HOME/<identifier>
  std::string local_data_dir;  // same as data_dir on Linux
  std::string cache_dir;       // $XDG_CACHE_HOME/<identifier>
  std::string log_dir;         // $XDG_STATE_HOME/<identifier>/logs
};

// The scopes of the capability that plugins enforce themselves.
struct CapabilityScopes {
  std::vector<std::string> url_patterns;   // "mailto:*", "https://*", "x-apple.systempreferences:*" ...
  std::vector<std::string> fs_read_dirs;   // absolute folders, each itself and everything below it
  std::vector<std::string> fs_write_dirs;  // text-file writes
};

class PluginHost {
 public:
  virtual ~PluginHost() = default;
  virtual AppHandle& app() = 0;
  virtual AppHandlePtr app_ptr() = 0;
  virtual const AppPaths& paths() = 0;
  virtual const CapabilityScopes& scopes() = 0;
  // The plugin's settings from the compiled-in configuration (null when it has none).
  virtual const Json& plugin_config(std::string_view plugin) = 0;
  virtual std::string app_version() = 0;
  // Delivers an event to one window only (global shortcuts answer the window that registered).
  virtual void emit_to(std::string_view label, std::string_view event, std::string payload_json) = 0;
  // Ends the process after stopping children and running shutdown hooks.
  virtual void exit(int code) = 0;
  // Starts a fresh copy of the executable after the same shutdown, then exits.
  virtual void restart() = 0;
  // Runs at exit and before a restart, newest first (stop the speech child, the wake helper ...).
  virtual void add_shutdown_hook(std::function<void()> hook) = 0;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Called once, in registration order, when the application is built.
  virtual void init(PluginHost& host) = 0;
  // UI thread. Settle call.reply exactly once, now or later; never block the UI thread.
  virtual void handle(PluginCall call) = 0;
};

using PluginPtr = std::unique_ptr<Plugin>;

}  // namespace merrowin::framework
