#pragma once
// The one piece of native state in the application's state store: the
// current speech child process, if any. Shared by the speak and stop
// commands and the utterance's watcher; guarded by its own mutex. Whoever
// takes the child out of the state reaps it, so it is reaped exactly once.

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <optional>

namespace merrowin::desktop::tts {

struct SpeechChild {
  pid_t pid = -1;
  int pidfd = -1;            // signals the child without PID-reuse races; closed by whoever takes it out
  uint64_t generation = 0;   // which utterance this child speaks
};

struct TtsState {
  std::mutex mutex;
  std::optional<SpeechChild> child;
  uint64_t next_generation = 1;
};

}  // namespace merrowin::desktop::tts
