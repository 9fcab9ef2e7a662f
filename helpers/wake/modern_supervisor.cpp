/*
 * Blocks through a fixed round of attempts and pauses, whatever each attempt returns, and queues
 * the older path only after the last pause.
 */
#include "modern_supervisor.h"

#include <cstdint>
#include <string>
#include <thread>
#include <utility>

namespace merrowin::wake {
namespace {

constexpr std::int64_t kAttempts = 3;
constexpr double kPauseSeconds = 1.2;

}  // namespace

void run_supervisor(const SupervisorDependencies& deps) {
  std::int64_t ended = 0;
  while (ended < kAttempts) {
    deps.run_modern();
    ++ended;
    deps.out.write_line("STATE modern_attempt_" + std::to_string(ended) + "_ended");
    deps.sleep(kPauseSeconds);
  }
  deps.main.post(deps.run_legacy);
}

void supervise_modern(SupervisorDependencies deps) {
  // The thread owns its copy of `deps`, but `out` and `main` are references inside it, so both
  // must outlive the thread.
  std::thread([deps = std::move(deps)] { run_supervisor(deps); }).detach();
}

}  // namespace merrowin::wake
