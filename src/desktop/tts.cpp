#include "desktop/tts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/speech_process.h"

namespace merrowin::desktop::tts {
namespace {

constexpr const char* kDoneEvent = "tts-done";

// Takes the child out of the state if it is still the given utterance's.
std::optional<SpeechChild> take_if_current(TtsState& state, uint64_t generation) {
  std::lock_guard lock(state.mutex);
  if (!state.child || state.child->generation != generation) return std::nullopt;
  return std::exchange(state.child, std::nullopt);
}

void end_child(const SpeechChild& child) {
  platform::reap_speech_process(child.pid);
  if (child.pidfd >= 0) close(child.pidfd);
}

// Feeds the text, waits for the process to end however it ends (finished,
// stopped, replaced), reaps it if nobody else took it, and tells the pages.
// The watcher owns its own copy of the pidfd, so it never races the state's.
void tts_watch_thread(AppHandle& app, TtsState& state, platform::SpeechProcess process, uint64_t generation,
                      std::string text) {
  platform::feed_and_wait(process, text);
  if (auto child = take_if_current(state, generation)) end_child(*child);
  close(process.pidfd);
  app.emit(kDoneEvent, "null");
}

}  // namespace

void kill_current(TtsState& state) {
  std::lock_guard lock(state.mutex);
  if (!state.child) return;
  const SpeechChild child = *std::exchange(state.child, std::nullopt);
  platform::kill_speech_process(child.pidfd);
  end_child(child);
}

Result<void> desk_speak(AppHandle& app, TtsState& state, const std::string& text) {
  kill_current(state);
  auto started = platform::start_speech_process();
  if (!started.ok()) return fail("say failed: {}", started.error());
  platform::SpeechProcess process = started.value();
  // Close-on-exec like the original, or every later child (the next utterance,
  // the wake helper) would inherit a handle on this one.
  const int watcher_pidfd = fcntl(process.pidfd, F_DUPFD_CLOEXEC, 0);

  uint64_t generation = 0;
  {
    std::lock_guard lock(state.mutex);
    generation = state.next_generation++;
    state.child = SpeechChild{process.pid, process.pidfd, generation};
  }
  process.pidfd = watcher_pidfd;
  try {
    if (watcher_pidfd < 0) throw std::system_error(errno, std::generic_category());
    std::thread(tts_watch_thread, std::ref(app), std::ref(state), process, generation, text).detach();
  } catch (const std::system_error& error) {
    // Without a watcher nobody would reap the child or say it ended: stop it now.
    kill_current(state);
    if (watcher_pidfd >= 0) close(watcher_pidfd);
    close(process.text_fd);
    return fail("say failed: {}", error.what());
  }
  return {};
}

}  // namespace merrowin::desktop::tts
