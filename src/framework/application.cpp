/*
 * Builds the GTK and WebKit application, runs its main loop and routes calls from its pages.
 * `Builder::build` moves everything it collected into an `Application`, which then creates the
 * configured windows and runs the setup hook once the loop turns. A page call goes either to the
 * app's invoke handler or, after a capability check, to a core or registered plugin, and the
 * answer travels back through the call's responder. Closing the last window normally leads to
 * `exit`, which runs the shutdown hooks and stops the loop.
 */
#include "framework/application.h"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "framework/asset_scheme.h"
#include "framework/automation.h"
#include "framework/call_envelope.h"
#include "framework/core_plugins.h"
#include "framework/event_hub.h"
#include "framework/ui_thread.h"

namespace merrowin::framework {
namespace {

constexpr const char* kTestPlugin = "test";

// The app handle the desktop operations hold; it may outlive nothing, the
// application lives until the process ends.
class GtkAppHandle final : public AppHandle {
 public:
  explicit GtkAppHandle(Application& app) : app_(app) {}
  void emit(std::string_view event, std::string payload_json) override {
    app_.events().emit(event, std::move(payload_json));
  }
  void emit_latest(std::string_view event, std::string payload_json) override {
    app_.events().emit_latest(event, std::move(payload_json));
  }
  void post_to_ui(std::function<void()> fn) override { post_to_ui_thread(std::move(fn)); }
  // A window that is known but has no GTK widget is reported as absent, so callers never receive a
  // null native handle.
  std::optional<NativeWindow> find_window(std::string_view label) override {
    Window* window = app_.find_window(label);
    if (!window || !window->gtk_window()) return std::nullopt;
    return NativeWindow{window->gtk_window(), window->x11_id()};
  }

 private:
  Application& app_;
};

std::string folder(const char* base, const std::string& identifier, const char* suffix = "") {
  return std::string(base) + "/" + identifier + suffix;
}

AppPaths make_paths(const std::string& identifier) {
  AppPaths p;
  p.config_dir = folder(g_get_user_config_dir(), identifier);
  p.data_dir = folder(g_get_user_data_dir(), identifier);
  p.local_data_dir = p.data_dir;
  p.cache_dir = folder(g_get_user_cache_dir(), identifier);
  p.log_dir = folder(g_get_user_state_dir(), identifier, "/logs");
  return p;
}

// The return after the switch covers a value outside the enumerators; it falls back to the data
// directory.
const std::string& base_dir(const AppPaths& paths, context::BaseDir dir) {
  switch (dir) {
    case context::BaseDir::AppConfig: return paths.config_dir;
    case context::BaseDir::AppData: return paths.data_dir;
    case context::BaseDir::AppLocalData: return paths.local_data_dir;
    case context::BaseDir::AppCache: return paths.cache_dir;
    case context::BaseDir::AppLog: return paths.log_dir;
  }
  return paths.data_dir;
}

// Turns the capability's symbolic directories into real paths, so `paths` has to be filled in
// before this is called.
CapabilityScopes make_scopes(const context::Capability& capability, const AppPaths& paths) {
  CapabilityScopes scopes;
  scopes.url_patterns = capability.open_url_patterns;
  for (auto dir : capability.fs_read_dirs) scopes.fs_read_dirs.push_back(base_dir(paths, dir));
  for (auto dir : capability.fs_write_dirs) scopes.fs_write_dirs.push_back(base_dir(paths, dir));
  return scopes;
}

std::string origin_of(const std::string& url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return url;
  auto path = url.find('/', scheme_end + 3);
  return path == std::string::npos ? url : url.substr(0, path);
}

}  // namespace

// `_Exit` runs no destructors and no exit handlers, shutdown hooks included, so the message is
// flushed by hand first.
[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

Builder& Builder::plugin(PluginPtr plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_ = std::move(handler);
  return *this;
}

// Works once per builder, since the state, hooks and plugins are moved out. The steps depend on
// each other: the context is stored first because paths, scopes and origin are read from it, and
// the web context exists before the plugins start.
Result<std::unique_ptr<Application>> Builder::build(context::AppContext context, StartOptions options) {
  if (duplicate_state_) return fail("state store: a value of this type is already managed");
  // Unlike `gtk_init`, the checking variant returns false without a display instead of ending the
  // process, so the caller gets an error to report.
  if (!gtk_init_check(nullptr, nullptr)) return fail("GtkInitError(\"cannot open the display\")");
  std::unique_ptr<Application> app(new Application());
  app->context_ = std::make_unique<context::AppContext>(std::move(context));
  app->options_ = std::move(options);
  app->state_ = std::move(state_);
  app->setup_ = std::move(setup_);
  app->invoke_ = std::move(invoke_);
  app->events_ = std::make_unique<EventHub>(*app);
  app->handle_ = std::make_shared<GtkAppHandle>(*app);
  // Refers to the stored copy, because the `context` parameter has already been moved from.
  const auto& config = app->context_->config;
  app->paths_ = make_paths(config.identifier);
  app->scopes_ = make_scopes(app->context_->capability, app->paths_);
  app->app_origin_ = config.dev_url.empty() ? kAppOrigin : origin_of(config.dev_url);
  g_set_prgname(app->context_->package.name.c_str());
  g_set_application_name(config.product_name.c_str());

  // WebKit serves a remote inspector, without any check of who connects, when
  // these are set as its context starts: a normal run never does.
  if (!app->options_.automation) {
    g_unsetenv("WEBKIT_INSPECTOR_SERVER");
    g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  }

  // One context with persistent storage: every window shares the same page storage.
  std::string data = app->paths_.data_dir + "/webview";
  std::string cache = app->paths_.cache_dir + "/webview";
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  app->web_context_ = webkit_web_context_new_with_website_data_manager(data_manager);
  // The web context holds its own reference to the data manager, so the local one is dropped here.
  g_object_unref(data_manager);
  register_asset_scheme(app->web_context_, app->context_->assets);
  if (app->options_.automation) enable_automation(*app, app->web_context_);

  const auto& icon = app->context_->default_window_icon;
  // The pixbuf borrows the pixels instead of copying them, and no release function is given, so
  // the icon data in `context_` must outlive it. Rows are tightly packed RGBA: a 32 pixel wide
  // icon has 128 bytes per row.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                               icon.height, icon.width * 4, nullptr, nullptr);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);

  // Plugins start in the order they were added. Each joins the application's list only after its
  // `init` succeeds, so during its own `init` it cannot yet be reached through `call_plugin`. The
  // first exception abandons the build.
  for (auto& plugin : plugins_) {
    try {
      plugin->init(*app);
    } catch (const std::exception& e) {
      return fail("PluginInitialization(\"{}\", \"{}\")", plugin->name(), e.what());
    }
    app->plugins_.push_back(std::move(plugin));
  }
  return app;
}

Application::~Application() = default;

// Queues `on_ready` before entering the loop, so windows are created with the loop already
// running. The source removes itself after one turn. The return value is whatever code `exit`
// recorded.
int Application::run() {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer self) -> gboolean {
        static_cast<Application*>(self)->on_ready();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  gtk_main();
  return exit_code_;
}

namespace {

WindowOptions configured_options(const context::WindowConfig& config) {
  WindowOptions options;
  options.label = config.label;
  options.title = config.title;
  options.url = config.url;
  options.width = config.width;
  options.height = config.height;
  options.min_width = config.min_width;
  options.min_height = config.min_height;
  options.center = config.center;
  return options;
}

}  // namespace

std::optional<WindowOptions> Application::configured_window(std::string_view label) const {
  for (const auto& config : context_->config.windows)
    if (config.label == label) return configured_options(config);
  return std::nullopt;
}

Result<Window*> Application::create_configured_window(std::string_view label) {
  auto options = configured_window(label);
  if (!options) return fail("no window `{}` is configured", label);
  return create_window(*options);
}

// The configured windows are created before the setup hook runs, so the hook can look them up by
// label. A failure in either step ends the process through `fatal`.
void Application::on_ready() {
  for (const auto& config : context_->config.windows) {
    auto created = create_window(configured_options(config));
    if (!created) fatal("Failed to setup app: " + created.error());
  }
  if (setup_) {
    auto result = setup_(*this);
    if (!result) fatal("Failed to setup app: " + result.error());
  }
}

// Joins a page to the origin with a slash when it lacks a leading one: "settings" becomes the
// origin plus "/settings", an empty page becomes the origin plus "/", and "/help" is appended
// unchanged.
std::string Application::page_url(const std::string& page) const {
  if (page.rfind(app_origin_, 0) == 0) return page;
  return app_origin_ + (page.empty() || page[0] != '/' ? "/" : "") + page;
}

// Labels must be valid and unique, because windows are found by label and page calls carry it. The
// returned pointer is borrowed: `windows_` owns the object, and it stays at the same address when
// the vector grows.
Result<Window*> Application::create_window(const WindowOptions& options) {
  if (!valid_label(options.label)) return fail("invalid window label `{}`", options.label);
  if (find_window(options.label)) return fail("a window with the label `{}` already exists", options.label);
  if (options.url.find("://") != std::string::npos && options.url.rfind(app_origin_, 0) != 0)
    return fail("a window can only show the app's own pages, not {}", options.url);
  windows_.push_back(std::make_unique<Window>(*this, web_context_, options, options_.automation));
  return windows_.back().get();
}

Window* Application::find_window(std::string_view label) {
  for (auto& w : windows_)
    if (w->label() == label) return w.get();
  return nullptr;
}

std::vector<Window*> Application::windows() {
  std::vector<Window*> out;
  for (auto& w : windows_) out.push_back(w.get());
  return out;
}

// Event subscriptions are dropped before the hooks run, so a hook already sees the event hub
// without this page.
void Application::page_gone(const std::string& label) {
  events_->forget_window(label);
  for (auto& hook : page_gone_hooks_) hook(label);
}

// The hooks run while the window is still listed, so they can find it by label. A window that is
// not in the list is not deleted here.
void Application::window_destroyed(Window* window) {
  page_gone(window->label());
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](auto& w) { return w.get() == window; });
  if (it == windows_.end()) return;
  // The GTK widget is already going; the object goes once the signal has returned.
  Window* raw = it->release();
  // The emptied slot is removed at once, so lookups no longer find the window while its deletion
  // waits for a later turn of the UI thread.
  windows_.erase(it);
  post_to_ui_thread([raw] { delete raw; });
  // The framework's default: the app ends with its last window.
  if (windows_.empty() && quit_when_no_windows_ && !exiting_) exit(0);
}

// The prefix decides the route. Plugin calls are split into plugin and operation and go through
// the capability check; everything else is offered to the app's own handler, and a false answer
// from it means the command is unknown.
void Application::handle_page_call(Window& window, std::string command, desktop::Json args,
                                   std::shared_ptr<commands::Responder> reply) {
  if (command.rfind(kPluginPrefix, 0) == 0) {
    PluginCall call;
    if (!split_plugin_command(command, call.plugin, call.operation)) {
      reply->reject(fmt::format("invalid plugin call `{}`: expected plugin:<plugin>|<operation>", command));
      return;
    }
    call.args = std::move(args);
    call.window_label = window.label();
    call.reply = std::move(reply);
    handle_plugin_call(std::move(call));
    return;
  }
  // The command and the responder are copied, not moved, because both are needed below to reject
  // the call after the handler has consumed it.
  commands::PageCall call{command, std::move(args), reply, window.label()};
  bool taken = false;
  try {
    // Without a registered handler `taken` stays false, so the page gets the same answer as for an
    // unknown command.
    taken = invoke_ && invoke_(std::move(call));
  } catch (const std::exception& e) {
    reply->reject(fmt::format("command {} failed: {}", command, e.what()));
    return;
  }
  if (!taken) reply->reject(commands::command_not_found(command));
}

// The capability must cover the calling window before its grants count. Plugin and operation are
// first mapped to the area and operation names the capability uses.
bool Application::allowed(const PluginCall& call) const {
  const auto& capability = context_->capability;
  if (!capability.applies_to(call.window_label)) return false;
  auto [area, operation] = capability_operation(call.plugin, call.operation);
  return capability.grants(area, operation);
}

// The test plugin is served ahead of the capability check only when automation is on and a hook is
// installed. In any other case its calls take the ordinary path below.
void Application::handle_plugin_call(PluginCall call) {
  if (call.plugin == kTestPlugin && options_.automation && test_hook_) {
    test_hook_(std::move(call));
    return;
  }
  if (!allowed(call)) {
    call.reply->reject(fmt::format("{}.{} not allowed on window `{}`: it is outside the app's capability",
                                   call.plugin, call.operation, call.window_label));
    return;
  }
  call_plugin(std::move(call));
}

// Does no permission check itself; `handle_plugin_call` performs it beforehand. Core plugins are
// tried first, so a registered plugin with a core name is not reached from here.
void Application::call_plugin(PluginCall call) {
  if (is_core_plugin(call.plugin)) {
    handle_core_call(*this, std::move(call));
    return;
  }
  for (auto& plugin : plugins_) {
    if (plugin->name() != call.plugin) continue;
    // Keeps a second reference to the responder, since `call` is moved into the plugin and could
    // not be used to report an exception.
    auto reply = call.reply;
    try {
      plugin->handle(std::move(call));
    } catch (const std::exception& e) {
      reply->reject(fmt::format("{} failed: {}", plugin->name(), e.what()));
    }
    return;
  }
  call.reply->reject(fmt::format("plugin {} not found", call.plugin));
}

// A plugin without configuration gets a shared null value. It is static so that the returned
// reference stays valid after the call.
const Json& Application::plugin_config(std::string_view plugin) {
  static const Json none;
  const auto& plugins = context_->config.plugins;
  auto it = plugins.find(std::string(plugin));
  return it == plugins.end() ? none : *it;
}

// Delivery happens later on the UI thread, so the label and event views are copied into strings
// that the closure owns. An event with an invalid name is dropped without an error.
void Application::emit_to(std::string_view label, std::string_view event, std::string payload_json) {
  if (!valid_event_name(event)) return;
  post_to_ui_thread([this, label = std::string(label), event = std::string(event),
                     payload = std::move(payload_json)] { events_->deliver(event, payload, label); });
}

void Application::add_shutdown_hook(std::function<void()> hook) { shutdown_hooks_.push_back(std::move(hook)); }

// Hooks run in reverse order of registration, so later ones are undone before those they may build
// on. Each is removed before it runs, which keeps a hook from running twice if it throws or leads
// back here, and an exception does not stop the remaining hooks.
void Application::run_shutdown_hooks() {
  while (!shutdown_hooks_.empty()) {
    auto hook = std::move(shutdown_hooks_.back());
    shutdown_hooks_.pop_back();
    try {
      hook();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[app] shutdown hook failed: %s\n", e.what());
    }
  }
}

// The first call wins, and its code is the one `run` returns. The flag is set before the hooks
// run, so a hook that calls `exit` again or closes the last window does not start a second
// shutdown.
void Application::exit(int code) {
  if (exiting_) return;
  exiting_ = true;
  exit_code_ = code;
  run_shutdown_hooks();
  // `gtk_main_quit` is valid only inside a running main loop.
  if (gtk_main_level() > 0) gtk_main_quit();
}

// The hooks finish before the new process starts, so the two do not overlap in that cleanup; the
// later `exit` finds the list already empty. If the start fails, the error is logged and this
// process still ends.
void Application::restart() {
  if (exiting_) return;
  run_shutdown_hooks();
  std::vector<char*> argv;
  for (auto& arg : options_.argv) argv.push_back(arg.data());
  argv.push_back(nullptr);
  GError* error = nullptr;
  // Spawning with the default flags does not search PATH, so the first argument is replaced by the
  // full path of the running program. `argv` borrows this string, which is why it is freed only
  // after the spawn.
  char* self = g_file_read_link("/proc/self/exe", nullptr);
  if (self && !argv.empty()) argv[0] = self;
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
    std::fprintf(stderr, "[app] restart failed: %s\n", error->message);
    g_error_free(error);
  }
  g_free(self);
  exit(0);
}

}  // namespace merrowin::framework
