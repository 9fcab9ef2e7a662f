#pragma once
// The one piece of native state in the application's state store: the
// current speech child process, if any. Shared by the speak and stop
// commands; guarded by its own mutex.

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <optional>

namespace merrowin::desktop::tts {

struct SpeechChild {
  pid_t pid = -1;
  int pidfd = -1;            // watches the child without PID-reuse races
  uint64_t generation = 0;   // which utterance this child speaks
};

struct TtsState {
  std::mutex mutex;
  std::optional<SpeechChild> child;
  uint64_t next_generation = 1;
};

}  // namespace merrowin::desktop::tts
