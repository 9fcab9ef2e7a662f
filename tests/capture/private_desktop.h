#pragma once
// A desktop of the test's own: an Xvfb server of a chosen size with openbox,
// so tests may change monitors and place windows without disturbing anyone.
// DISPLAY points at it for the rest of the process.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace merrowin::testing {

// A child process started without a shell; killed and reaped when dropped.
class Child {
 public:
  Child() = default;
  explicit Child(const std::vector<std::string>& argv, bool pipe_stdio = false) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int to_child[2] = {-1, -1}, from_child[2] = {-1, -1};
    if (pipe_stdio) {
      if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
      posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
      posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) {
      throw std::runtime_error("cannot start " + argv[0]);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (pipe_stdio) {
      close(to_child[0]);
      close(from_child[1]);
      stdin_ = to_child[1];
      stdout_ = fdopen(from_child[0], "r");
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  Child(Child&& other) noexcept { *this = std::move(other); }
  Child& operator=(Child&& other) noexcept {
    std::swap(pid_, other.pid_);
    std::swap(stdin_, other.stdin_);
    std::swap(stdout_, other.stdout_);
    return *this;
  }
  ~Child() { stop(); }

  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (stdin_ >= 0) close(stdin_), stdin_ = -1;
    if (stdout_) fclose(stdout_), stdout_ = nullptr;
  }

  std::string read_line() {
    char buffer[512];
    if (!stdout_ || !fgets(buffer, sizeof buffer, stdout_)) return {};
    return buffer;
  }

  pid_t pid() const { return pid_; }

  // Waits for the child to end; its exit status, or -1 when a signal ended it.
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  FILE* stdout_ = nullptr;
};

inline bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

inline int run(const std::vector<std::string>& argv) { return Child(argv).wait(); }

class PrivateDesktop {
 public:
  explicit PrivateDesktop(const std::string& size) {
    for (int n = 150; n < 250; ++n) {
      const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      if (access(lock.c_str(), F_OK) == 0 || access(socket.c_str(), F_OK) == 0) continue;
      display_ = ":" + std::to_string(n);
      break;
    }
    xvfb_ = Child({"Xvfb", display_, "-screen", "0", size + "x24", "-nolisten", "tcp", "-br", "+extension", "RANDR",
                   "+extension", "Composite"});
    const std::string socket = "/tmp/.X11-unix/X" + display_.substr(1);
    if (!wait_until([&] { return access(socket.c_str(), F_OK) == 0; }, std::chrono::seconds(10))) {
      throw std::runtime_error("Xvfb did not start");
    }
    setenv("DISPLAY", display_.c_str(), 1);
    openbox_ = Child({"openbox"});
    const bool managed = wait_until([] { return run({"sh", "-c", "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'"}) == 0; },
                                    std::chrono::seconds(10));
    if (!managed) throw std::runtime_error("openbox did not start");
  }

  const std::string& display() const { return display_; }

 private:
  std::string display_;
  Child xvfb_;
  Child openbox_;
};

}  // namespace merrowin::testing
