#pragma once
// What the apps-and-windows operations need to know about, and do to,
// processes.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace merrowin::platform {

// Full path of the program a process runs; none when it is gone or not readable.
std::optional<std::string> process_executable(uint32_t pid);

// Every process below `pid` (children, their children, ...), from a scan of
// the process table.
std::vector<uint32_t> process_descendants(uint32_t pid);

// Whether the process belongs to the user this program runs as.
bool process_is_ours(uint32_t pid);

// Sends SIGKILL to each process and waits up to `wait` for them to end.
// Answers the processes that could not be signalled.
std::vector<uint32_t> kill_and_wait(const std::vector<uint32_t>& pids, std::chrono::milliseconds wait);

}  // namespace merrowin::platform
