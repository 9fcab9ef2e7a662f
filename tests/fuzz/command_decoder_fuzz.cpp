// Fuzzes what pages and scripts can hand the native side: the call envelope a page
// posts over the bridge, the argument object of any desk command and of the plugins,
// and the JSON text of the record readers and the update feed. A finding is any
// crash, sanitizer report, hang, or a call that is not settled exactly once.
//
// The first byte picks the target, the rest is the text:
//   0x00-0x7f  a desk command (first byte modulo the command count) with the text as arguments
//   0x80-0x9f  the record readers
//   0xa0-0xbf  a whole envelope, routed as the bridge routes it
//   0xc0-0xdf  a plugin operation (low five bits) with the text as arguments
//   0xe0-0xff  the update feed's manifest, version, key and signature comment readers

#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "../core/fake_desktop.h"
#include "base/json_values.h"
#include "framework/call_envelope.h"
#include "framework/plugins/global_shortcut/shortcut_keys.h"
#include "framework/plugins/opener/url_scope.h"
#include "framework/plugins/plugins.h"
#include "framework/plugins/support/call_args.h"
#include "framework/plugins/updater/minisign_verify.h"
#include "framework/plugins/updater/update_manifest.h"
#include "lib/commands/dispatcher.h"

using namespace merrowin;
using namespace merrowin::commands;
using merrowin::framework::PluginCall;

namespace {

constexpr std::string_view kToken = "fuzz-window-token";

// The app's folders below one private temporary folder: the fs plugin really reads and
// writes there, with the app's own scopes.
class FolderHost final : public framework::PluginHost {
 public:
  explicit FolderHost(const std::string& root) {
    paths_ = {root + "/config", root + "/data", root + "/data", root + "/cache",
              root + "/state/logs"};
    scopes_.fs_read_dirs = {paths_.config_dir, paths_.data_dir, paths_.cache_dir, paths_.log_dir};
    scopes_.fs_write_dirs = {paths_.local_data_dir};
    scopes_.url_patterns = {"mailto:*", "tel:*", "http://*", "https://*"};
  }
  AppHandle& app() override { return *app_; }
  AppHandlePtr app_ptr() override { return app_; }
  const framework::AppPaths& paths() override { return paths_; }
  const framework::CapabilityScopes& scopes() override { return scopes_; }
  const desktop::Json& plugin_config(std::string_view) override { return none_; }
  std::string app_version() override { return "1.0.0"; }
  void emit_to(std::string_view, std::string_view, std::string) override {}
  void exit(int) override {}
  void restart() override {}
  void add_shutdown_hook(std::function<void()>) override {}

 private:
  std::shared_ptr<testing::RecordingApp> app_ = std::make_shared<testing::RecordingApp>();
  framework::AppPaths paths_;
  framework::CapabilityScopes scopes_;
  desktop::Json none_;
};

struct Harness {
  Harness() {
    char pattern[] = "/tmp/mw-fuzz-XXXXXX";
    root = ::mkdtemp(pattern);
    host = std::make_unique<FolderHost>(root);
    fs->init(*host);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(harness().root, ignored);
    });
  }
  static Harness& harness() {
    static Harness* h = new Harness();
    return *h;
  }

  testing::FakeDesktop desktop;
  desktop::tts::TtsState tts;
  desktop::TaskRuntime runtime{2, 4};
  CommandContext context{&desktop, std::make_shared<testing::RecordingApp>(), &tts, &runtime};
  std::string root;
  std::unique_ptr<FolderHost> host;
  framework::PluginPtr fs = framework::plugins::make_fs_plugin();
};

// A responder that counts its settlements; `wait` aborts unless exactly one came in time.
struct Settlement {
  std::shared_ptr<std::promise<void>> settled = std::make_shared<std::promise<void>>();
  std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<Responder> responder =
      std::make_shared<Responder>([settled = settled, count = count](bool ok, std::string body) {
        // A resolved call answers JSON; a rejection is plain text.
        if (ok && !desktop::Json::accept(body)) abort();
        if (count->fetch_add(1) == 0) settled->set_value();
      });

  void wait() const {
    if (settled->get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready)
      abort();
    if (count->load() != 1) abort();
  }
};

void run_command(const std::string& name, desktop::Json args) {
  Settlement settlement;
  PageCall call{name, std::move(args), settlement.responder, "main"};
  if (!dispatch_command(std::move(call), Harness::harness().context)) {
    settlement.responder->reject(command_not_found(name));
  }
  settlement.wait();
}

void fuzz_command(uint8_t selector, std::string_view text) {
  auto parsed = desktop::parse_json_strict(text);
  if (!parsed.ok()) return;
  const auto& command = kDeskCommands[selector % kDeskCommands.size()];
  Settlement settlement;
  PageCall call{std::string(command.name), parsed.value(), settlement.responder, "main"};
  // Every desk command is known to the dispatcher, whatever its arguments.
  if (!dispatch_command(std::move(call), Harness::harness().context)) abort();
  settlement.wait();
}

void fuzz_readers(std::string_view text) {
  if (auto tree = desktop::read_ui_element_list(text); tree.ok())
    (void)desktop::write_ui_element_list_reply(tree.value());
  if (auto apps = desktop::read_app_info_list(text); apps.ok())
    (void)desktop::write_app_list_reply(apps.value());
  if (auto wins = desktop::read_window_info_list(text); wins.ok())
    (void)desktop::write_window_list_reply(wins.value());
}

// The plugins whose argument decoding is fuzzed: the fs plugin runs for real in its
// temporary folders; the others' arguments go through the same readers and decoders
// their handlers use, short of the effect (a key grab, a browser).
void run_plugin(const std::string& plugin, const std::string& operation, desktop::Json args) {
  namespace plugins = framework::plugins;
  if (plugin == "fs") {
    Settlement settlement;
    Harness::harness().fs->handle(
        PluginCall{plugin, operation, std::move(args), "main", settlement.responder});
    settlement.wait();
  } else if (plugin == "global-shortcut") {
    if (auto text = plugins::string_arg(args, "shortcut"); text.ok())
      (void)plugins::global_shortcut::parse_shortcut(text.value());
  } else if (plugin == "opener") {
    if (auto url = plugins::string_arg(args, "url"); url.ok())
      (void)plugins::opener::check_url_in_scope(url.value(),
                                                Harness::harness().host->scopes().url_patterns);
  } else if (args.is_object()) {
    for (const auto& [key, value] : args.items()) {
      (void)plugins::string_arg(args, key);
      (void)plugins::optional_string_arg(args, key);
      (void)plugins::bool_arg(args, key, false);
    }
  }
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kPluginOperations{{
    {"fs", "exists"},
    {"fs", "mkdir"},
    {"fs", "read_dir"},
    {"fs", "read_file"},
    {"fs", "read_text_file"},
    {"fs", "write_text_file"},
    {"fs", "stat"},
    {"fs", "rename"},
    {"fs", "remove"},
    {"global-shortcut", "register"},
    {"global-shortcut", "is_registered"},
    {"opener", "open_url"},
    {"clipboard", "write_text"},
    {"notification", "notify"},
    {"dialog", "message"},
    {"secure-store", "set"},
}};

void fuzz_plugin(uint8_t selector, std::string_view text) {
  auto parsed = desktop::Json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return;
  const auto& [plugin, operation] = kPluginOperations[selector % kPluginOperations.size()];
  run_plugin(std::string(plugin), std::string(operation), std::move(parsed));
}

// As the bridge and the application route a call: the envelope, then a plugin command
// or a desk command; anything else is answered "not found".
void fuzz_envelope(std::string_view text) {
  auto envelope = framework::read_call_envelope(text, kToken);
  if (!envelope.ok()) return;
  auto& call = envelope.value();
  if (call.command.empty()) abort();
  std::string plugin, operation;
  if (call.command.starts_with(framework::kPluginPrefix)) {
    if (framework::split_plugin_command(call.command, plugin, operation)) {
      if (plugin.empty() || operation.empty() || operation.find('|') != std::string::npos) abort();
      run_plugin(plugin, operation, std::move(call.args));
    }
    return;
  }
  run_command(call.command, std::move(call.args));
}

void fuzz_feed(std::string_view text) {
  namespace updater = framework::plugins::updater;
  if (auto manifest = updater::parse_manifest(text, updater::update_target()); manifest.ok()) {
    (void)updater::parse_version(manifest.value().version);
    (void)updater::check_feed_address(manifest.value().url);
  }
  if (auto a = updater::parse_version(text); a.ok()) {
    if (updater::compare_versions(a.value(), a.value()) != 0) abort();
  }
  (void)updater::signed_version(text);
  (void)updater::parse_public_key(text);
  (void)updater::decode_minisign_base64(text, 4096);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (!(data[0] & 0x80)) {
    fuzz_command(data[0], text);
    return 0;
  }
  switch ((data[0] >> 5) & 3) {
    case 0:
      fuzz_readers(text);
      break;
    case 1:
      fuzz_envelope(text);
      break;
    case 2:
      fuzz_plugin(data[0] & 0x1f, text);
      break;
    default:
      fuzz_feed(text);
      break;
  }
  return 0;
}
