// Speech consent and the commands that start and stop the wake helper.
//
// Linux has no system speech permission; the consent is the per-user record
// the helper also reads. While no answer is recorded, pre-authorisation asks
// the user with a dialog of the app's own and records what they answer.

#include "desktop/wake.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "desktop/wake_state.h"
#include "platform/consent_dialog.h"
#include "speech_consent.h"
#include "speech_model.h"

extern char** environ;

namespace merrowin::desktop::wake {
namespace {

constexpr const char* kHelperName = "merrowin-wake-helper";
// The variable in a helper's environment naming the program that started it.
constexpr const char* kParentVariable = "MERROWIN_WAKE_PARENT";
// How long a helper whose output has ended gets to be gone before its end is
// reported anyway.
constexpr auto kEndGrace = std::chrono::seconds(2);
// How long pre-authorisation waits for the user's answer.
constexpr auto kConsentWait = std::chrono::seconds(120);
// Development builds: prebuilt helpers in the source tree's binaries/ folder, by target.
constexpr const char* kDevelopmentTriples[] = {"x86_64-unknown-linux-gnu", "aarch64-unknown-linux-gnu"};

std::atomic<uint64_t> g_generation{0};

const char* status_word(int status) {
  switch (status) {
    case merrowin::wake::kSpeechNotDetermined: return "not_determined";
    case merrowin::wake::kSpeechDenied: return "denied";
    case merrowin::wake::kSpeechRestricted: return "restricted";
    case merrowin::wake::kSpeechAuthorized: return "authorized";
    default: return "unknown";
  }
}

// The recogniser's model is what stands for the system speech service here:
// the same test the helper makes before it starts listening.
bool recognizer_installed() { return merrowin::wake::find_en_us_model().has_value(); }

std::optional<std::string> executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path().string();
}

bool is_file(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int pidfd_open(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Reaps the child when it has ended: from then on its process id may belong
// to someone else, so the record says it must never be waited for again.
bool has_ended(HelperChild& child) {
  if (child.reaped) return true;
  int status = 0;
  if (waitpid(child.pid, &status, WNOHANG) != child.pid) return false;
  child.reaped = true;
  return true;
}

void kill_and_wait(HelperChild& child) {
  if (!child.reaped) {
    // Through the pidfd, so a recycled process id can never be hit.
    if (child.pidfd >= 0) syscall(SYS_pidfd_send_signal, child.pidfd, SIGKILL, nullptr, 0);
    else kill(child.pid, SIGKILL);
    int status = 0;
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    child.reaped = true;
  }
  if (child.pidfd >= 0) close(child.pidfd);
  child.pidfd = -1;
}

Result<std::pair<HelperChild, int>> spawn_helper(const std::string& path, bool debug) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return fail("failed to start wake helper: {}", std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  if (debug) argv.push_back(const_cast<char*>("--debug"));
  argv.push_back(nullptr);
  // The helper carries the id of the program that started it, so a later
  // start can tell another copy's helper (spared) from an orphan (stopped).
  std::vector<std::string> env_text{std::string(kParentVariable) + "=" + std::to_string(getpid())};
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, kParentVariable, std::strlen(kParentVariable)) != 0 ||
        (*e)[std::strlen(kParentVariable)] != '=')
      env_text.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    return fail("failed to start wake helper: {}", std::strerror(rc));
  }
  return std::pair{HelperChild{pid, pidfd_open(pid), false}, pipe_fds[0]};
}

}  // namespace

std::atomic<bool> g_debug_mode{false};

WakeState& wake_state() {
  static WakeState* state = new WakeState();
  return *state;
}

uint64_t advance_generation() { return g_generation.fetch_add(1) + 1; }
uint64_t current_generation() { return g_generation.load(); }

std::string desk_wake_status() {
  if (!recognizer_installed()) return "unavailable";
  return status_word(merrowin::wake::read_speech_consent());
}

namespace {

// The one question on screen and how long anyone still waits for it: callers
// that come while it shows wait for the same answer.
struct ConsentQuestion {
  std::mutex mutex;
  std::condition_variable settled;
  bool open = false;
  uint64_t round = 0;
  std::chrono::steady_clock::time_point deadline;
};

ConsentQuestion& consent_question() {
  static ConsentQuestion* question = new ConsentQuestion();
  return *question;
}

}  // namespace

std::string wake_preauth_with(const ConsentPrompt& prompt, std::chrono::milliseconds wait,
                              bool ask_again) {
  if (!recognizer_installed()) return "unavailable";
  int status = merrowin::wake::read_speech_consent();
  // Only the user's own request (Grant) puts a refused question again.
  const bool ask = status == merrowin::wake::kSpeechNotDetermined ||
                   (ask_again && status == merrowin::wake::kSpeechDenied);
  if (!ask) return status_word(status);

  auto& question = consent_question();
  std::unique_lock lock(question.mutex);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  uint64_t round = question.round;
  if (question.open) {
    question.deadline = std::max(question.deadline, deadline);
  } else {
    question.open = true;
    question.deadline = deadline;
    round = ++question.round;
    lock.unlock();
    prompt.show([round](std::optional<bool> allowed) {
      // The user's answer is recorded whoever still waits for it.
      if (allowed) {
        std::string error;
        int answer = *allowed ? merrowin::wake::kSpeechAuthorized : merrowin::wake::kSpeechDenied;
        if (!merrowin::wake::write_speech_consent(answer, &error))
          std::fprintf(stderr, "[wake] could not record speech consent: %s\n", error.c_str());
      }
      auto& q = consent_question();
      std::lock_guard settled(q.mutex);
      if (q.round == round) q.open = false;
      q.settled.notify_all();
    });
    lock.lock();
  }
  while (question.open && question.round == round) {
    question.settled.wait_until(lock, std::min(deadline, question.deadline));
    if (!question.open || question.round != round) break;
    const auto now = std::chrono::steady_clock::now();
    if (now >= question.deadline) {
      // Nobody waits any longer: the question goes, unanswered.
      question.open = false;
      question.settled.notify_all();
      lock.unlock();
      prompt.withdraw();
      lock.lock();
      break;
    }
    if (now >= deadline) break;  // this caller's wait is over; the question stays for the others
  }
  lock.unlock();
  return status_word(merrowin::wake::read_speech_consent());
}

std::string wake_preauth_blocking(const AppHandlePtr& app, bool ask_again) {
  ConsentPrompt prompt{
      [app](platform::ConsentAnswer answered) {
        app->post_to_ui([app, answered = std::move(answered)]() mutable {
          platform::ask_speech_consent(app->find_window("main"), std::move(answered));
        });
      },
      [app] { app->post_to_ui([] { platform::withdraw_speech_consent(); }); },
  };
  return wake_preauth_with(prompt, kConsentWait, ask_again);
}

Result<std::string> find_helper_in(const std::optional<std::string>& exe_dir, const std::string& source_dir) {
  if (exe_dir) {
    std::string beside = *exe_dir + "/" + kHelperName;
    if (is_file(beside)) return beside;
    if (DIR* dir = opendir(exe_dir->c_str())) {
      std::optional<std::string> hit;
      while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.rfind(kHelperName, 0) == 0 && is_file(*exe_dir + "/" + name)) {
          hit = *exe_dir + "/" + name;
          break;
        }
      }
      closedir(dir);
      if (hit) return *hit;
    }
  }
  if (!source_dir.empty()) {
    for (const char* triple : kDevelopmentTriples) {
      std::string candidate = source_dir + "/binaries/" + kHelperName + "-" + triple;
      if (is_file(candidate)) return candidate;
    }
  }
  return fail("wake helper binary not found (rebuild the app to compile it)");
}

Result<std::string> find_helper() {
#ifdef MERROWIN_SOURCE_DIR
  const std::string source_dir = MERROWIN_SOURCE_DIR;
#else
  const std::string source_dir;
#endif
  return find_helper_in(executable_dir(), source_dir);
}

namespace {

// The parent a helper was started by, from its environment; nothing when it
// does not say (started by hand, or by an older build).
std::optional<long> started_by(const std::string& proc_dir) {
  std::ifstream file(proc_dir + "/environ", std::ios::binary);
  std::string entry;
  const std::string prefix = std::string(kParentVariable) + "=";
  while (std::getline(file, entry, '\0')) {
    if (entry.rfind(prefix, 0) != 0) continue;
    char* end = nullptr;
    long pid = std::strtol(entry.c_str() + prefix.size(), &end, 10);
    if (end && *end == '\0' && pid > 0) return pid;
  }
  return std::nullopt;
}

long parent_of(const std::string& proc_dir) {
  std::ifstream file(proc_dir + "/stat");
  std::string line;
  if (!std::getline(file, line)) return -1;
  auto close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(line.substr(close + 2));
  char state = '?';
  long ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

}  // namespace

void reap_stray_helpers_of(const std::string& helper_path, std::optional<pid_t> keep) {
  // Strays are copies of this very helper file run by this user that belong
  // to no running copy of the app: our own untracked ones, and orphans whose
  // starting program is gone. Another copy's helper (a second session, a test
  // run) is left alone. Matching the path (not a process name, which Linux
  // cuts at 15 characters) leaves other installations' and other users'
  // processes alone.
  std::error_code ec;
  auto wanted = std::filesystem::weakly_canonical(helper_path, ec).string();
  const std::string replaced = wanted + " (deleted)";
  DIR* proc = opendir("/proc");
  if (!proc) return;
  const uid_t me = getuid();
  const long self = getpid();
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid == self || (keep && pid == *keep)) continue;
    std::string base = std::string("/proc/") + entry->d_name;
    struct stat st{};
    if (stat(base.c_str(), &st) != 0 || st.st_uid != me) continue;
    char target[4096];
    ssize_t n = readlink((base + "/exe").c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    std::string exe(target, static_cast<std::size_t>(n));
    if (exe != wanted && exe != replaced) continue;
    const long parent = parent_of(base);
    const auto starter = started_by(base);
    const bool ours = parent == self || (starter && *starter == self);
    // Its starter is gone when it now hangs below someone else (init or a
    // reaper); without the record only a helper below init counts as orphaned.
    const bool orphaned = starter ? parent != *starter : parent == 1;
    if (ours || orphaned) kill(static_cast<pid_t>(pid), SIGTERM);
  }
  closedir(proc);
}

void reap_stray_helpers(std::optional<pid_t> keep) {
  auto helper = find_helper();
  if (helper.ok()) reap_stray_helpers_of(helper.value(), keep);
}

Result<void> wake_start_with(const AppHandlePtr& app, bool debug, const std::function<Result<std::string>()>& locate,
                             WakeClock clock) {
  auto& state = wake_state();
  std::unique_lock lock(state.mutex);
  if (state.poisoned) return fail("wake state poisoned");
  // Marks the state poisoned if anything below throws while the lock is held.
  struct PoisonGuard {
    WakeState& state;
    bool armed = true;
    ~PoisonGuard() {
      if (armed) state.poisoned = true;
    }
  } guard{state};

  if (state.child && !has_ended(*state.child)) {
    if (g_debug_mode.load() == debug) {
      auto helper = locate();
      if (helper.ok()) reap_stray_helpers_of(helper.value(), state.child->pid);
      guard.armed = false;
      return {};
    }
    advance_generation();
    kill_and_wait(*state.child);
    state.child.reset();
  }
  auto helper = locate();
  if (helper.ok()) reap_stray_helpers_of(helper.value(), std::nullopt);
  if (!helper.ok()) {
    guard.armed = false;
    return std::move(helper).take_error();
  }

  uint64_t generation = advance_generation();
  g_debug_mode.store(debug);
  auto spawned = spawn_helper(helper.value(), debug);
  if (!spawned.ok()) {
    guard.armed = false;
    return std::move(spawned).take_error();
  }
  auto [child, stdout_fd] = spawned.value();
  if (state.child) kill_and_wait(*state.child);
  state.child = child;
  guard.armed = false;
  lock.unlock();

  try {
    std::thread(wake_reader_thread, stdout_fd, app, generation, std::move(clock)).detach();
  } catch (const std::system_error& e) {
    // The helper runs but nobody would hear it: stop it rather than leave it deaf.
    std::fprintf(stderr, "[wake] could not start the reader: %s\n", e.what());
    close(stdout_fd);
    (void)wake_stop_blocking();
    return fail("failed to start wake helper: {}", e.what());
  }
  return {};
}

Result<void> wake_start_blocking(const AppHandlePtr& app, bool debug) {
  return wake_start_with(app, debug, [] { return find_helper(); });
}

Result<void> wake_stop_blocking() {
  advance_generation();
  auto& state = wake_state();
  std::lock_guard lock(state.mutex);
  if (state.child) {
    kill_and_wait(*state.child);
    state.child.reset();
  }
  return {};
}

void note_helper_output_ended(uint64_t generation) {
  // The output can close a moment before the process is gone. The reader
  // reports the end only after this, so a start that follows the report
  // finds the helper reaped and spawns a new one instead of keeping the dead
  // child. The wait runs on a duplicate of the pidfd, without the lock, so a
  // stop or start in the meantime is never held up.
  auto& state = wake_state();
  int watch = -1;
  {
    std::lock_guard lock(state.mutex);
    if (current_generation() != generation || !state.child || state.child->reaped) return;
    if (has_ended(*state.child)) return;
    if (state.child->pidfd >= 0) watch = fcntl(state.child->pidfd, F_DUPFD_CLOEXEC, 0);
  }
  const auto deadline = std::chrono::steady_clock::now() + kEndGrace;
  while (std::chrono::steady_clock::now() < deadline) {
    if (watch >= 0) {
      // A pidfd becomes readable once its process has ended.
      pollfd ended{watch, POLLIN, 0};
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
      if (poll(&ended, 1, std::max(left, 0)) < 0 && errno == EINTR) continue;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::lock_guard lock(state.mutex);
    if (current_generation() != generation || !state.child || has_ended(*state.child)) break;
    if (watch >= 0) break;
  }
  if (watch >= 0) close(watch);
}

}  // namespace merrowin::desktop::wake
