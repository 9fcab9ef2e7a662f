// Start-up: assembles the application on our webview framework in a fixed
// order, builds the compiled-in context on its own thread, then runs the
// event loop until the app exits.
#include "lib/run.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "context/app_context.h"
#include "context/embedded_assets.h"
#include "desktop/mod/task_runtime.h"
#include "desktop/mod/tts_state.h"
#include "desktop/system_desktop.h"
#include "desktop/tts.h"
#include "desktop/wake.h"
#include "framework/application.h"
#include "framework/plugins/plugins.h"
#include "framework/quit_signals.h"
#include "framework/single_instance.h"
#include "lib/commands/dispatcher.h"
#include "lib/automation_hooks.h"
#include "lib/startup_notice.h"
#include "lib/tray.h"
#include "platform/active_window_history.h"

// Last: Xlib defines macros (None, Status) that clash with the headers above.
#include <X11/Xlib.h>

namespace merrowin {
namespace {

constexpr const char* kAutomationFlag = "--automation";
// SIGINT and SIGTERM end the app within 3 s in every state: the orderly exit
// gets this long before the helpers are stopped from outside the UI thread.
constexpr int kSignalGraceMs = 2000;
// Asked for by name by the tests that have no audio server; ignored without automation.
constexpr const char* kMockCaptureFlag = "--mock-capture-devices";

// main() hands us nothing, and the app has no options of its own beyond the
// automation switches.
std::vector<std::string> command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// Points the updater at the stand-in's feed and tells every page where the
// stand-in is (the pages read it in place of their built-in service addresses).
void use_stand_in(const RunOptions& run_options, context::AppContext& app_context,
                  framework::StartOptions& options) {
  auto& updater = app_context.config.plugins["updater"];
  updater["endpoints"] = desktop::Json::array({run_options.service_base + "/latest.json"});
  if (!run_options.updater_pubkey.empty()) updater["pubkey"] = run_options.updater_pubkey;
  options.page_script =
      "window.__MERROWIN_SERVICE_BASE__ = " + desktop::Json(run_options.service_base).dump() + ";";
}

}  // namespace

void run(const RunOptions& run_options) {
  // The desktop areas talk to X from their own threads.
  XInitThreads();

  framework::Builder builder;
  namespace plugins = framework::plugins;
  builder.plugin(plugins::make_opener_plugin())
      .plugin(plugins::make_fs_plugin())
      .plugin(plugins::make_dialog_plugin())
      .plugin(plugins::make_clipboard_plugin())
      .plugin(plugins::make_notification_plugin())
      .plugin(plugins::make_global_shortcut_plugin())
      .plugin(plugins::make_process_plugin())
      .plugin(plugins::make_updater_plugin())
      .plugin(plugins::make_secure_store_plugin());

  auto tts = std::make_shared<desktop::tts::TtsState>();
  builder.manage(tts);

  // Filled in once the application exists: the app handle is part of it.
  auto command_context = std::make_shared<commands::CommandContext>();
  builder
      .setup([](framework::Application& app) {
        announce_when_up(app);
        quiet_tray_embedding_critical();
        return build_tray(app);
      })
      .invoke_handler([command_context](commands::PageCall call) {
        return commands::dispatch_command(std::move(call), *command_context);
      });

  context::AppContext app_context = context::build_context_on_startup_thread(
      [] { return context::run_context_builder(context::embedded_asset_set()); });

  // Opening the app again brings the running copy forward, as "Open Merrowin" in
  // the tray does; this start ends before it opens or writes any file of its own.
  static framework::Application* running = nullptr;
  auto claim = framework::claim_single_instance(app_context.config.identifier, [] {
    if (running) on_tray_menu_event(*running, "open");
  });
  if (claim == framework::InstanceClaim::AnotherRuns) {
    std::printf("Merrowin is already running: its main window is shown.\n");
    std::fflush(stdout);
    std::_Exit(0);
  }
  // Before our first window: once the user types to us, this tells which window they were in.
  platform::follow_active_window();

  framework::StartOptions options;
  options.argv = command_line();
  for (const auto& arg : options.argv) {
    if (arg == kAutomationFlag) options.automation = true;
    if (arg == kMockCaptureFlag) options.mock_capture_devices = true;
  }
  if (!run_options.service_base.empty()) use_stand_in(run_options, app_context, options);

  auto built = builder.build(std::move(app_context), std::move(options));
  if (!built) framework::fatal("error while running Merrowin: " + built.error());
  std::unique_ptr<framework::Application> app = std::move(built).value();

  static std::unique_ptr<desktop::DesktopOps> desktop_ops = desktop::make_system_desktop();
  command_context->desktop = desktop_ops.get();
  command_context->app = app->app_ptr();
  command_context->tts = app->state().get<desktop::tts::TtsState>().get();
  command_context->runtime = &desktop::TaskRuntime::shared();
  if (app->automation()) install_automation_hooks(*app);

  // Children go before the app does, on quit and on restart alike: the speech
  // process would otherwise talk on, and the wake helper would linger until it
  // notices its parent is gone.
  app->add_shutdown_hook([tts = app->state().get<desktop::tts::TtsState>()] { desktop::tts::kill_current(*tts); });
  app->add_shutdown_hook([] { (void)desktop::wake::wake_stop_blocking(); });
  // A button a page held down goes up when that page goes, and when the app does.
  app->add_page_gone_hook(
      [](const std::string& label) { desktop_ops->release_held_buttons(label); });
  app->add_shutdown_hook([] { desktop_ops->release_held_buttons(std::nullopt); });
  running = app.get();
  framework::quit_on_signals(*app, kSignalGraceMs, [tts = command_context->tts] {
    desktop::wake::reap_stray_helpers(std::nullopt);
    desktop::tts::kill_current(*tts);
  });

  int code = app->run();
  std::fflush(stdout);
  std::fflush(stderr);
  // Blocking jobs may still hold pool threads (a long desk_wait_for): end without waiting for them.
  std::_Exit(code);
}

}  // namespace merrowin
