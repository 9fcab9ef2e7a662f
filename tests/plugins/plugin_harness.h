/*
 * Turns a plugin's asynchronous reply into a plain return value. Replies and posted functions
 * travel as heap jobs queued with g_idle_add, and they run only while something turns the default
 * main context, which spin_until does. A test therefore has to keep spinning to see posted work
 * happen. What the plugin asks of the host lands in public fields that the test reads afterwards.
 */
#pragma once
// A real GLib main loop around a plugin: a host that records what the plugin
// asks of the application, and a call helper that waits for the one answer.

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/plugin.h"

namespace merrowin::framework::plugins::testing {

struct EmittedEvent {
  std::string label, event, payload;
};

class RecordingApp final : public AppHandle {
 public:
  void emit(std::string_view, std::string) override {}
  void emit_latest(std::string_view, std::string) override {}
  void post_to_ui(std::function<void()> fn) override {
    // g_idle_add carries only a plain pointer, so the function moves to the heap and the callback
    // takes ownership of it.
    auto* job = new std::function<void()>(std::move(fn));
    g_idle_add(
        [](gpointer data) -> gboolean {
          std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(data));
          (*job)();
          // Removing the source makes the job run once; a second run would use the freed function.
          return G_SOURCE_REMOVE;
        },
        job);
  }
  std::optional<NativeWindow> find_window(std::string_view) override { return std::nullopt; }
};

class TestHost final : public PluginHost {
 public:
  AppHandle& app() override { return *app_; }
  AppHandlePtr app_ptr() override { return app_; }
  const AppPaths& paths() override { return paths_; }
  const CapabilityScopes& scopes() override { return scopes_; }
  const Json& plugin_config(std::string_view plugin) override {
    // Static, so the returned reference stays valid when a plugin has no entry.
    static const Json none;
    auto it = config_.find(plugin);
    return it == config_.end() ? none : *it;
  }
  std::string app_version() override { return version_; }
  void emit_to(std::string_view label, std::string_view event, std::string payload) override {
    // The views are copied because the record outlives the call.
    events_.push_back({std::string(label), std::string(event), std::move(payload)});
  }
  // Exit and restart are only recorded, so the test process carries on.
  void exit(int code) override { exit_codes_.push_back(code); }
  void restart() override { ++restarts_; }
  // Hooks are kept but not run here; a test that needs them calls them itself.
  void add_shutdown_hook(std::function<void()> hook) override { hooks_.push_back(std::move(hook)); }

  std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>();
  AppPaths paths_;
  CapabilityScopes scopes_;
  Json config_ = Json::object();
  std::string version_ = "1.9.0";
  std::vector<EmittedEvent> events_;
  std::vector<int> exit_codes_;
  int restarts_ = 0;
  std::vector<std::function<void()>> hooks_;
};

// settle_count goes up with each reply, while the other fields hold the latest one.
struct Outcome {
  bool settled = false;
  bool ok = false;
  std::string body;
  int settle_count = 0;
  Json json() const { return Json::parse(body); }
};

// Runs the main loop until `done` or the time limit passes.
template <typename Done>
bool spin_until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  // The steady clock keeps the limit independent of changes to the system time.
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // Does not block when the loop is idle, so `done` and the limit are checked again after about
    // a millisecond.
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

inline Outcome call_plugin(Plugin& plugin, std::string operation, Json args = Json::object(),
                           std::string window = "main",
                           std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  // Shared with the responder and the queued reply, so an answer that arrives after the time limit
  // still writes to live memory.
  auto outcome = std::make_shared<Outcome>();
  auto responder = std::make_shared<commands::Responder>([outcome](bool ok, std::string body) {
    // Replies may come from a background thread; hand them to the loop's thread.
    auto* moved =
        new std::tuple<std::shared_ptr<Outcome>, bool, std::string>(outcome, ok, std::move(body));
    // g_idle_add may be called from any thread. The fields are written only in the callback, on
    // the thread that spins the loop, so they need no lock.
    g_idle_add(
        [](gpointer data) -> gboolean {
          std::unique_ptr<std::tuple<std::shared_ptr<Outcome>, bool, std::string>> reply(
              static_cast<std::tuple<std::shared_ptr<Outcome>, bool, std::string>*>(data));
          auto& [target, ok, body] = *reply;
          target->settle_count++;
          target->settled = true;
          target->ok = ok;
          target->body = std::move(body);
          return G_SOURCE_REMOVE;
        },
        moved);
  });
  PluginCall call{std::string(plugin.name()), std::move(operation), std::move(args),
                  std::move(window), responder};
  plugin.handle(std::move(call));
  // Running out of time is not reported separately: the caller gets an outcome with `settled`
  // false and should check that before `ok` or the body.
  spin_until([&] { return outcome->settled; }, limit);
  return *outcome;
}

// A fresh folder under the system's temporary folder, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    // g_mkdtemp replaces the X characters in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/mw-plugin-test-XXXXXX";
    path_ = g_mkdtemp(pattern);
  }
  ~TempFolder() {
    std::string command = "rm -rf '" + path_ + "'";
    if (std::system(command.c_str()) != 0) {
    }
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The app's folders laid out below one temporary folder, with the app's scopes.
inline void use_app_folders(TestHost& host, const std::string& root) {
  // Values are matched by position, and the second and third share one folder. The scopes below
  // copy from these paths, so this assignment has to come first.
  host.paths_ = {root + "/config", root + "/data", root + "/data", root + "/cache",
                 root + "/state/logs"};
  host.scopes_.fs_read_dirs = {host.paths_.config_dir, host.paths_.data_dir,
                               host.paths_.local_data_dir, host.paths_.cache_dir,
                               host.paths_.log_dir};
  // Reading covers all the folders above, writing only the local data folder.
  host.scopes_.fs_write_dirs = {host.paths_.local_data_dir};
  host.scopes_.url_patterns = {"mailto:*", "tel:*", "http://*", "https://*",
                               "x-apple.systempreferences:*"};
}

}  // namespace merrowin::framework::plugins::testing
