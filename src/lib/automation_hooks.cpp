#include "lib/automation_hooks.h"

#include <glib.h>

#include <fmt/format.h>

#include <thread>

#include "framework/application.h"
#include "lib/tray.h"

namespace merrowin {
namespace {

constexpr int kMaxBurst = 100000;
constexpr int64_t kMaxReplyBytes = 64 << 20;

void tray_click(framework::PluginCall& call) {
  if (!call.args.is_object() || !call.args.contains("id") || !call.args["id"].is_string()) {
    call.reply->reject("test.tray_click: argument `id` must be a string");
    return;
  }
  auto id = std::make_unique<std::string>(call.args["id"].get<std::string>());
  if (!tray_description().is_object()) {
    call.reply->reject("no tray");
    return;
  }
  call.reply->resolve("null");
  // After the reply has gone, so that "quit" still answers the page.
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer data) -> gboolean {
        std::unique_ptr<std::string> id(static_cast<std::string*>(data));
        if (!activate_tray_item(*id)) g_printerr("[tray] no item %s\n", id->c_str());
        return G_SOURCE_REMOVE;
      },
      id.release(), nullptr);
}

// Emits `count` coalescing events from another thread as fast as it can, then one plain event
// "<event>-done", so a test can see that a busy UI thread gets the newest value, not a backlog.
void emit_burst(framework::Application& app, framework::PluginCall& call) {
  const auto& args = call.args;
  if (!args.is_object() || !args.contains("event") || !args["event"].is_string() || !args.contains("count") ||
      !args["count"].is_number_integer() || args["count"].get<int>() < 1 || args["count"].get<int>() > kMaxBurst) {
    call.reply->reject("test.emit_burst: needs `event` and `count` (1 to 100000)");
    return;
  }
  std::string event = args["event"].get<std::string>();
  int count = args["count"].get<int>();
  AppHandlePtr handle = app.app_ptr();
  std::thread([handle, event, count] {
    for (int i = 0; i < count; ++i) handle->emit_latest(event, std::to_string(i));
    handle->emit(event + "-done", std::to_string(count));
  }).detach();
  call.reply->resolve("null");
}

}  // namespace

void install_automation_hooks(framework::Application& app) {
  app.set_test_hook([&app](framework::PluginCall call) {
    if (call.operation == "tray_items") {
      auto tray = tray_description();
      if (tray.is_null()) call.reply->reject("no tray");
      else call.reply->resolve(tray.dump());
    } else if (call.operation == "tray_click") {
      tray_click(call);
    } else if (call.operation == "reply_bytes") {
      // A reply of the asked size, for the bridge benchmark.
      if (!call.args.is_object() || !call.args.contains("bytes") || !call.args["bytes"].is_number_integer() ||
          call.args["bytes"].get<int64_t>() < 0 || call.args["bytes"].get<int64_t>() > kMaxReplyBytes) {
        call.reply->reject("test.reply_bytes: `bytes` must be 0 to 64 MiB");
        return;
      }
      std::string body(static_cast<size_t>(call.args["bytes"].get<int64_t>()) + 2, 'x');
      body.front() = body.back() = '"';
      call.reply->resolve(std::move(body));
    } else if (call.operation == "emit_burst") {
      emit_burst(app, call);
    } else {
      call.reply->reject(fmt::format("test.{} is not a known operation", call.operation));
    }
  });
}

}  // namespace merrowin
