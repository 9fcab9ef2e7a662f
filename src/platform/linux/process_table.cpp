/*
 * Answers questions about running processes from /proc and kills processes through pidfds. Finding
 * descendants takes one pass over /proc to map parents to children, then a walk of that map from
 * the given pid. Killing signals the whole list first and then waits for it against a single
 * deadline. Processes come and go meanwhile, so one that cannot be read is left out or gives an
 * empty answer, not an error.
 */
#include "platform/process_table.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace merrowin::platform {
namespace {

std::optional<uint32_t> parse_pid(const std::string& text) {
  uint32_t pid = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  // from_chars stops at the first non-digit, so the end check is what turns away a name like
  // "12ab"; "self" and numbers over 32 bits fail through ec.
  if (ec != std::errc() || end != text.data() + text.size() || pid == 0) return std::nullopt;
  return pid;
}

// The parent pid from /proc/<pid>/stat; the command name in field 2 may hold
// blanks and parentheses, so read after the last ')'.
std::optional<uint32_t> parent_of(uint32_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(file, line)) return std::nullopt;
  auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // For "42 (a) b) S 7 ..." this leaves " S 7 ...", so the state is S and the parent 7.
  std::istringstream rest(line.substr(close + 1));
  std::string state;
  uint32_t ppid = 0;
  if (!(rest >> state >> ppid)) return std::nullopt;
  return ppid;
}

int pidfd_open(uint32_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

int pidfd_send_signal(int pidfd, int sig) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

}  // namespace

std::optional<std::string> process_executable(uint32_t pid) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return std::nullopt;
  return target.string();
}

std::vector<uint32_t> process_descendants(uint32_t pid) {
  std::multimap<uint32_t, uint32_t> children;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    auto child = parse_pid(entry.path().filename().string());
    if (!child) continue;
    if (auto parent = parent_of(*child)) children.emplace(*parent, *child);
  }
  std::vector<uint32_t> out;
  std::vector<uint32_t> pending{pid};
  // With 6 and 7 under 5, and 8 under 6, starting at 5 gives 6, 7, 8 if listed in that order:
  // parents precede their children, and the starting pid is left out.
  while (!pending.empty()) {
    uint32_t parent = pending.back();
    pending.pop_back();
    auto [first, last] = children.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      // /proc is not read in one instant, so reused pids could form a loop in the map; skipping
      // known ones keeps the walk finite.
      if (std::find(out.begin(), out.end(), it->second) != out.end()) continue;
      out.push_back(it->second);
      pending.push_back(it->second);
    }
  }
  return out;
}

bool process_is_ours(uint32_t pid) {
  struct stat info {};
  if (stat(("/proc/" + std::to_string(pid)).c_str(), &info) != 0) return false;
  return info.st_uid == getuid();
}

std::vector<uint32_t> kill_and_wait(const std::vector<uint32_t>& pids, std::chrono::milliseconds wait) {
  std::vector<uint32_t> failed;
  std::vector<pollfd> watched;
  // A pidfd pins the process: the signal cannot reach a later process that
  // reuses the number.
  for (uint32_t pid : pids) {
    int fd = pidfd_open(pid);
    // A process that has already ended lands in the failed list too, like one we may not signal.
    if (fd < 0 || pidfd_send_signal(fd, SIGKILL) != 0) {
      if (fd >= 0) close(fd);
      failed.push_back(pid);
      continue;
    }
    watched.push_back(pollfd{fd, POLLIN, 0});
  }
  auto deadline = std::chrono::steady_clock::now() + wait;
  // A pidfd turns readable when its process has ended.
  while (!watched.empty()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (poll(watched.data(), watched.size(), static_cast<int>(left.count())) <= 0) break;
    std::erase_if(watched, [](const pollfd& p) {
      if (p.revents == 0) return false;
      close(p.fd);
      return true;
    });
  }
  // Processes still running at the deadline are not reported: the result names only those that
  // could not be signalled.
  for (const auto& p : watched) close(p.fd);
  return failed;
}

}  // namespace merrowin::platform
