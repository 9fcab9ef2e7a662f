#pragma once
// Process-wide state of the wake supervisor, shared by the commands and the readers.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <functional>
#include <optional>
#include <string>

#include "base/app_handle.h"
#include "base/result.h"
#include "desktop/wake.h"

namespace merrowin::desktop::wake {

struct HelperChild {
  pid_t pid = -1;
  int pidfd = -1;
  bool reaped = false;  // already waited for; the pid may belong to someone else now
};

struct WakeState {
  std::mutex mutex;                  // held for a whole start, so starts and stops serialise
  std::optional<HelperChild> child;  // the running (or ended, not yet replaced) helper
  bool poisoned = false;             // an earlier start ended abnormally while holding the lock
};

WakeState& wake_state();

// Moves on with every start and stop; a reader of an older start falls silent.
uint64_t advance_generation();
uint64_t current_generation();

// Waits (briefly) for the helper of `generation`, whose output has ended, to
// be gone, and reaps it; the reader calls it before it reports the end.
void note_helper_output_ended(uint64_t generation);

// Starts the helper that `locate` finds; the commands locate it beside the executable.
Result<void> wake_start_with(const AppHandlePtr& app, bool debug,
                             const std::function<Result<std::string>()>& locate,
                             WakeClock clock = [] { return std::chrono::steady_clock::now(); });
Result<std::string> find_helper_in(const std::optional<std::string>& exe_dir, const std::string& source_dir);
void reap_stray_helpers_of(const std::string& helper_path, std::optional<pid_t> keep);

// Whether the running helper was started with "--debug".
extern std::atomic<bool> g_debug_mode;

}  // namespace merrowin::desktop::wake
