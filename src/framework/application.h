#pragma once
// Our webview application framework on GTK 3 and WebKitGTK: the application
// with its event loop, its windows by label, the command bridge from the
// pages, app-wide events and the capability check. Everything here runs on
// the UI thread unless a comment says otherwise.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "context/app_context.h"
#include "base/app_handle.h"
#include "framework/plugin.h"
#include "framework/window.h"
#include "base/page_call.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace merrowin::framework {

class Application;
class EventHub;

using SetupHook = std::function<Result<void>(Application&)>;
using InvokeHandler = std::function<bool(commands::PageCall)>;

struct StartOptions {
  bool automation = false;  // driven by WebDriver: every webview is automation-controlled
  // WebKit's fake microphone and camera in place of the real devices; only honoured together
  // with automation, for tests that cannot bring an audio server.
  bool mock_capture_devices = false;
  std::vector<std::string> argv;
  // Run in every page at document start, before its bundle (the stand-in build's service base).
  std::string page_script;
};

// The framework's state store: at most one value per type.
class StateStore {
 public:
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    return values_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }
  template <typename T>
  std::shared_ptr<T> get() const {
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

class Builder {
 public:
  Builder& plugin(PluginPtr plugin);
  template <typename T>
  Builder& manage(std::shared_ptr<T> value) {
    if (!state_.manage(std::move(value))) duplicate_state_ = true;
    return *this;
  }
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(InvokeHandler handler);
  // Creates the event loop's application, the core facilities, then initialises the plugins in
  // order.
  Result<std::unique_ptr<Application>> build(context::AppContext context, StartOptions options);

 private:
  std::vector<PluginPtr> plugins_;
  StateStore state_;
  SetupHook setup_;
  InvokeHandler invoke_;
  bool duplicate_state_ = false;
};

class Application final : public PluginHost {
 public:
  ~Application() override;

  // Runs the event loop; once it is ready, opens the configured windows and
  // runs the setup hook (a failure there is fatal). Returns the exit code.
  int run();

  const context::AppContext& context() const { return *context_; }
  const StateStore& state() const { return state_; }
  bool automation() const { return options_.automation; }
  bool mock_capture_devices() const {
    return options_.automation && options_.mock_capture_devices;
  }
  const std::string& page_script() const { return options_.page_script; }
  // "merrowin://app", or the development server's origin.
  const std::string& app_origin() const { return app_origin_; }
  std::string page_url(const std::string& page) const;

  Result<Window*> create_window(const WindowOptions& options);
  // Creates the window the app configuration gives this label (as at start),
  // e.g. the main window again after the user closed it.
  Result<Window*> create_configured_window(std::string_view label);
  // The options of the configured window with this label, if there is one.
  std::optional<WindowOptions> configured_window(std::string_view label) const;
  Window* find_window(std::string_view label);
  std::vector<Window*> windows();  // in creation order
  EventHub& events() { return *events_; }

  // A call from a page, as decoded by the bridge; settles `reply` exactly once.
  void handle_page_call(Window& window, std::string command, desktop::Json args,
                        std::shared_ptr<commands::Responder> reply);
  // A plugin operation from native code (the navigation guard's link opening).
  void call_plugin(PluginCall call);

  // Test hooks, reachable from the pages only when started for automation.
  using TestHook = std::function<void(PluginCall)>;
  void set_test_hook(TestHook hook) { test_hook_ = std::move(hook); }

  // PluginHost
  AppHandle& app() override { return *handle_; }
  AppHandlePtr app_ptr() override { return handle_; }
  const AppPaths& paths() override { return paths_; }
  const CapabilityScopes& scopes() override { return scopes_; }
  const Json& plugin_config(std::string_view plugin) override;
  std::string app_version() override { return context_->config.version; }
  void emit_to(std::string_view label, std::string_view event, std::string payload_json) override;
  void exit(int code) override;
  void restart() override;
  void add_shutdown_hook(std::function<void()> hook) override;

  // Called by Window when its native window is gone.
  void window_destroyed(Window* window);

  // A window's page is gone: replaced by a new document (a reload) or closed.
  // What it registered is void; hooks learn the window's label.
  void page_gone(const std::string& label);
  void add_page_gone_hook(std::function<void(const std::string&)> hook) {
    page_gone_hooks_.push_back(std::move(hook));
  }

 private:
  friend class Builder;
  Application() = default;
  void on_ready();
  void run_shutdown_hooks();
  void handle_plugin_call(PluginCall call);
  bool allowed(const PluginCall& call) const;

  std::unique_ptr<context::AppContext> context_;
  StartOptions options_;
  StateStore state_;
  std::vector<PluginPtr> plugins_;
  SetupHook setup_;
  InvokeHandler invoke_;
  TestHook test_hook_;
  std::shared_ptr<AppHandle> handle_;
  std::unique_ptr<EventHub> events_;
  std::vector<std::unique_ptr<Window>> windows_;
  std::vector<std::function<void()>> shutdown_hooks_;
  std::vector<std::function<void(const std::string&)>> page_gone_hooks_;
  AppPaths paths_;
  CapabilityScopes scopes_;
  std::string app_origin_;
  WebKitWebContext* web_context_ = nullptr;
  int exit_code_ = 0;
  bool exiting_ = false;
  bool quit_when_no_windows_ = true;
  int automation_windows_ = 0;
};

// Ends the process at once with the framework's fatal message.
[[noreturn]] void fatal(const std::string& message);

}  // namespace merrowin::framework
