// The "cursor-pos" stream: one thread for the life of the process, with an
// X connection of its own, handing each position to the UI thread.

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <system_error>
#include <thread>

#include "desktop/cursor.h"
#include "platform/input_synth.h"
#include "platform/pointer_motion.h"

namespace merrowin::desktop::cursor {
namespace {

constexpr auto kReconnectPause = std::chrono::seconds(1);

std::atomic<bool> stream_started{false};

void cursor_stream_thread(AppHandlePtr app) {
  std::unique_ptr<platform::InputSynth> source;
  // Without it the stream reads the pointer at its full pace all the time.
  std::unique_ptr<platform::PointerMotion> motion;
  auto next = std::chrono::steady_clock::now();
  std::optional<CursorPos> last;
  auto last_emit = next;
  for (;;) {
    if (!source) {
      auto opened = platform::open_input_synth();
      if (!opened.ok()) {
        std::this_thread::sleep_for(kReconnectPause);
        continue;
      }
      source = std::move(opened).value();
      auto watch = platform::open_pointer_motion();
      if (watch.ok()) motion = std::move(watch).value();
      next = std::chrono::steady_clock::now();
    }
    auto position = source->pointer_position();
    auto now = std::chrono::steady_clock::now();
    if (position.ok()) {
      CursorPos pos{position.value().x, position.value().y};
      if (!last || pos.x != last->x || pos.y != last->y || now - last_emit >= kRestingResend) {
        // Replaces a position the UI thread has not delivered yet, so a busy UI
        // thread never falls behind.
        app->emit_latest("cursor-pos", to_json(pos).dump());
        last = pos;
        last_emit = now;
      }
    }
    // Paced against the clock, so the period holds however long a pass took.
    next += kStreamPeriod;
    now = std::chrono::steady_clock::now();
    if (next < now) next = now;
    std::this_thread::sleep_until(next);
    // A resting pointer is read again when it moves, or when it is due to be sent again.
    if (motion) {
      const auto resend = std::chrono::ceil<std::chrono::milliseconds>(
          last_emit + kRestingResend - std::chrono::steady_clock::now());
      if (resend.count() > 0) motion->wait(resend);
      next = std::chrono::steady_clock::now();
    }
  }
}

}  // namespace

Result<void> desk_start_cursor_stream(const AppHandlePtr& app) {
  if (stream_started.exchange(true)) return {};
  try {
    std::thread(cursor_stream_thread, app).detach();
  } catch (const std::system_error& e) {
    // The command has no error to give; a later call may try again.
    stream_started = false;
    fmt::print(stderr, "[cursor] cursor stream could not start: {}\n", e.what());
  }
  return {};
}

}  // namespace merrowin::desktop::cursor
