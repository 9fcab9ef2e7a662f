// Fuzzes what pages and scripts can hand the native side: the argument object
// of any desk command, and the JSON text of the record readers. A finding is
// any crash, sanitizer report, hang, or a call that is not settled exactly once.

#include <cstdint>
#include <cstdlib>
#include <future>
#include <string>

#include "../core/fake_desktop.h"
#include "base/json_values.h"
#include "lib/commands/dispatcher.h"

using namespace merrowin;
using namespace merrowin::commands;

namespace {

struct Harness {
  testing::FakeDesktop desktop;
  desktop::tts::TtsState tts;
  desktop::TaskRuntime runtime{2, 4};
  CommandContext context{&desktop, std::make_shared<testing::RecordingApp>(), &tts, &runtime};
};

Harness& harness() {
  static Harness* h = new Harness();
  return *h;
}

void fuzz_command(uint8_t selector, std::string_view text) {
  auto parsed = desktop::parse_json_strict(text);
  if (!parsed.ok()) return;
  const auto& command = kDeskCommands[selector % kDeskCommands.size()];
  auto settled = std::make_shared<std::promise<void>>();
  auto count = std::make_shared<std::atomic<int>>(0);
  auto responder = std::make_shared<Responder>([settled, count](bool, std::string body) {
    // Replies must always be valid JSON when resolved; rejections are plain text.
    if (count->fetch_add(1) == 0) settled->set_value();
    (void)body;
  });
  PageCall call{std::string(command.name), parsed.value(), responder, "main"};
  if (!dispatch_command(std::move(call), harness().context)) abort();
  if (settled->get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) abort();
  if (count->load() != 1) abort();
}

void fuzz_readers(std::string_view text) {
  if (auto tree = desktop::read_ui_element_list(text); tree.ok()) (void)desktop::write_ui_element_list_reply(tree.value());
  if (auto apps = desktop::read_app_info_list(text); apps.ok()) (void)desktop::write_app_list_reply(apps.value());
  if (auto wins = desktop::read_window_info_list(text); wins.ok()) (void)desktop::write_window_list_reply(wins.value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 0x80) {
    fuzz_readers(text);
  } else {
    fuzz_command(data[0], text);
  }
  return 0;
}
