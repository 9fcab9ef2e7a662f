#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "desktop/wake.h"
#include "desktop/wake_state.h"

namespace merrowin::desktop::wake {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class EventLog final : public AppHandle {
 public:
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), std::move(payload));
    changed_.notify_all();
  }
  void emit_latest(std::string_view event, std::string payload) override { emit(event, std::move(payload)); }
  void post_to_ui(std::function<void()> fn) override { fn(); }
  std::optional<NativeWindow> find_window(std::string_view) override { return std::nullopt; }

  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits until `count` events arrived or the time is up.
  bool wait_for_count(std::size_t count, std::chrono::milliseconds limit = 5000ms) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return events_.size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> events_;
};

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/merrowin-wake-test-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string write(const std::string& name, const std::string& text, bool executable = true) const {
    std::string file = path_ + "/" + name;
    std::ofstream(file) << text;
    chmod(file.c_str(), executable ? 0755 : 0644);
    return file;
  }

 private:
  std::string path_;
};

bool process_alive(pid_t pid) {
  // A zombie still answers kill(0); look at its state instead.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
}

std::optional<pid_t> running_helper_pid() {
  auto& state = wake_state();
  std::lock_guard lock(state.mutex);
  if (!state.child || state.child->reaped) return std::nullopt;
  return state.child->pid;
}

class WakeSupervisorTest : public ::testing::Test {
 protected:
  void TearDown() override { (void)wake_stop_blocking(); }

  Result<void> start(const std::string& helper, bool debug = false) {
    return wake_start_with(log_, debug, [helper]() -> Result<std::string> { return helper; });
  }

  TempDir dir_;
  std::shared_ptr<EventLog> log_ = std::make_shared<EventLog>();
};

TEST(WakeLines, ClassifiesTheFourKindsAndIgnoresTheRest) {
  struct Case {
    const char* line;
    const char* event;
    const char* payload;
  };
  const Case cases[] = {
      {"WAKE", "merrowin:wake", ""},
      {"WAKE now", "merrowin:wake", "now"},
      {"  WAKE   now  \r", "merrowin:wake", "now"},
      {"TAIL hey ravo open", "merrowin:wake-heard", "hey ravo open"},
      {"STATE ready", "merrowin:wake-state", "ready"},
      {"STATE asset_progress 40", "merrowin:wake-state", "asset_progress 40"},
      {"ERR mic_unavailable", "merrowin:wake-error", "mic_unavailable"},
      {"ERR audio_engine_failed device busy", "merrowin:wake-error", "audio_engine_failed device busy"},
      {"ERR", "", ""},
      {"TAIL", "", ""},
      {"ERR ", "", ""},
      {"TAIL ", "", ""},
      {"STATEready", "", ""},
      {"AUTH authorized", "", ""},
      {"READY", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    auto meaning = classify_wake_line(c.line);
    EXPECT_EQ(meaning.event, c.event) << c.line;
    EXPECT_EQ(meaning.payload, c.payload) << c.line;
  }
  EXPECT_FALSE(wake_spacing_allows(1500ms));
  EXPECT_FALSE(wake_spacing_allows(1999ms));
  EXPECT_TRUE(wake_spacing_allows(2000ms));
}

// The helper repeats what the test writes into a pipe, and the reader's clock
// moves only when the test moves it: how far apart two WAKEs are does not
// hang on how fast a busy machine runs the helper and the reader.
TEST_F(WakeSupervisorTest, RelaysLinesWithWakeSpacingAndReportsTheEnd) {
  std::string lines_path = dir_.path() + "/lines";
  ASSERT_EQ(mkfifo(lines_path.c_str(), 0600), 0);
  // Read and write, so the open does not wait for the helper; close-on-exec,
  // so the helper holds no write end and sees the end when the test closes it.
  int lines = open(lines_path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lines, 0);
  auto say = [&](std::string_view text) {
    ASSERT_EQ(write(lines, text.data(), text.size()), ssize_t(text.size()));
  };
  auto helper = dir_.write("merrowin-wake-helper", "#!/bin/sh\nexec cat '" + lines_path + "'\n");
  // Shared with the reader, which may outlive this test by a moment.
  auto elapsed = std::make_shared<std::atomic<std::chrono::steady_clock::duration::rep>>(0);
  const auto origin = std::chrono::steady_clock::now();
  auto clock = [elapsed, origin] { return origin + std::chrono::steady_clock::duration(elapsed->load()); };
  auto at = [&](std::chrono::milliseconds time) {
    *elapsed = std::chrono::duration_cast<std::chrono::steady_clock::duration>(time).count();
  };
  ASSERT_TRUE(wake_start_with(log_, false, [helper]() -> Result<std::string> { return helper; }, clock).ok());

  say("starting up\nSTATE ready\nWAKE\n");
  ASSERT_TRUE(log_->wait_for_count(2));
  // Too soon after the first; the heard line after it shows it was read.
  at(1500ms);
  say("WAKE\nTAIL\nTAIL ravo\r\n");
  ASSERT_TRUE(log_->wait_for_count(3));
  // Two seconds after the relayed WAKE, though not after the dropped one. It
  // carries 2.5 s of audio, a line many reads long.
  at(2200ms);
  const std::string audio(106668, 'A');
  say("WAKE " + audio + "\n");
  ASSERT_TRUE(log_->wait_for_count(4));
  close(lines);
  ASSERT_TRUE(log_->wait_for_count(5));
  std::this_thread::sleep_for(200ms);
  std::vector<std::pair<std::string, std::string>> expected = {
      {"merrowin:wake-state", "\"ready\""},
      {"merrowin:wake", "\"\""},
      {"merrowin:wake-heard", "\"ravo\""},
      {"merrowin:wake", "\"" + audio + "\""},
      {"merrowin:wake-error", "\"helper_exited\""},
  };
  EXPECT_EQ(log_->events(), expected);
  // The ended helper is reaped, not left as a zombie.
  for (int i = 0; i < 40 && running_helper_pid(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(running_helper_pid());
}

TEST_F(WakeSupervisorTest, AnErrorLineBeforeTheEndReplacesHelperExited) {
  auto helper = dir_.write("merrowin-wake-helper", "#!/bin/sh\necho 'ERR mic_unavailable'\nexit 4\n");
  ASSERT_TRUE(start(helper).ok());
  ASSERT_TRUE(log_->wait_for_count(1));
  std::this_thread::sleep_for(300ms);
  std::vector<std::pair<std::string, std::string>> expected = {{"merrowin:wake-error", "\"mic_unavailable\""}};
  EXPECT_EQ(log_->events(), expected);
}

TEST_F(WakeSupervisorTest, KilledFromOutsideReportsExitedButStoppedSaysNothing) {
  auto helper = dir_.write("merrowin-wake-helper", "#!/bin/sh\necho 'STATE ready'\nexec sleep 30\n");
  ASSERT_TRUE(start(helper).ok());
  ASSERT_TRUE(log_->wait_for_count(1));
  auto pid = running_helper_pid();
  ASSERT_TRUE(pid);
  kill(*pid, SIGKILL);
  ASSERT_TRUE(log_->wait_for_count(2));
  EXPECT_EQ(log_->events().back(), std::make_pair(std::string("merrowin:wake-error"), std::string("\"helper_exited\"")));

  auto quiet = std::make_shared<EventLog>();
  ASSERT_TRUE(wake_start_with(quiet, false, [helper]() -> Result<std::string> { return helper; }).ok());
  ASSERT_TRUE(quiet->wait_for_count(1));
  auto second = running_helper_pid();
  ASSERT_TRUE(second);
  ASSERT_TRUE(wake_stop_blocking().ok());
  EXPECT_FALSE(process_alive(*second));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(quiet->events().size(), 1u);
}

// The report of the end comes only after the old helper is reaped: a start
// right after it spawns a new helper every time, never keeps the dead one.
TEST_F(WakeSupervisorTest, StartRightAfterHelperExitedAlwaysSpawnsANewHelper) {
  auto helper = dir_.write("merrowin-wake-helper", "#!/bin/sh\necho 'STATE ready'\nexec sleep 30\n");
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    auto log = std::make_shared<EventLog>();
    ASSERT_TRUE(wake_start_with(log, false, [helper]() -> Result<std::string> { return helper; }).ok());
    ASSERT_TRUE(log->wait_for_count(1));
    auto pid = running_helper_pid();
    ASSERT_TRUE(pid);
    kill(*pid, SIGKILL);
    ASSERT_TRUE(log->wait_for_count(2));
    EXPECT_EQ(log->events().back().second, "\"helper_exited\"");
    EXPECT_FALSE(running_helper_pid()) << "the ended helper was still on record when its end was reported";
  }
}

TEST_F(WakeSupervisorTest, SameDebugFlagKeepsTheHelperOtherFlagReplacesIt) {
  // Prints its arguments, then keeps ticking so a stale reader would have lines to relay.
  auto helper = dir_.write("merrowin-wake-helper", R"(#!/bin/sh
echo "STATE args:$*"
while true; do echo "STATE tick:$*"; sleep 0.1; done
)");
  ASSERT_TRUE(start(helper, false).ok());
  ASSERT_TRUE(log_->wait_for_count(1));
  auto first = running_helper_pid();
  ASSERT_TRUE(start(helper, false).ok());
  EXPECT_EQ(running_helper_pid(), first);

  ASSERT_TRUE(start(helper, true).ok());
  auto second = running_helper_pid();
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_FALSE(process_alive(*first));
  std::this_thread::sleep_for(500ms);
  auto events = log_->events();
  // After the switch only the "--debug" helper is heard.
  bool switched = false;
  for (const auto& [event, payload] : events) {
    if (payload.find("--debug") != std::string::npos) switched = true;
    if (switched) EXPECT_NE(payload, "\"tick:\"") << "the replaced helper's reader kept relaying";
  }
  EXPECT_TRUE(switched);
  EXPECT_EQ(std::count(events.begin(), events.end(), std::make_pair(std::string("merrowin:wake-state"),
                                                                    std::string("\"args:--debug\""))),
            1);
}

TEST_F(WakeSupervisorTest, StartFailuresLeaveNothingRunning) {
  auto not_executable = dir_.write("merrowin-wake-helper", "#!/bin/sh\n", false);
  auto outcome = start(not_executable);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "failed to start wake helper: Permission denied");
  EXPECT_FALSE(running_helper_pid());

  auto missing = wake_start_with(log_, false, [] { return find_helper_in(std::nullopt, ""); });
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "wake helper binary not found (rebuild the app to compile it)");
}

TEST(WakeHelperSearch, BesideThenPrefixedThenDevelopmentFolder) {
  TempDir exe_dir, source_dir;
  fs::create_directories(source_dir.path() + "/binaries");
  EXPECT_FALSE(find_helper_in(exe_dir.path(), source_dir.path()).ok());

  auto dev = source_dir.write("binaries/merrowin-wake-helper-x86_64-unknown-linux-gnu", "#!/bin/sh\n");
  EXPECT_EQ(find_helper_in(exe_dir.path(), source_dir.path()).value(), dev);

  auto prefixed = exe_dir.write("merrowin-wake-helper-x86_64-unknown-linux-gnu", "#!/bin/sh\n");
  EXPECT_EQ(find_helper_in(exe_dir.path(), source_dir.path()).value(), prefixed);

  auto beside = exe_dir.write("merrowin-wake-helper", "#!/bin/sh\n");
  EXPECT_EQ(find_helper_in(exe_dir.path(), source_dir.path()).value(), beside);

  // A folder of that name is not a helper.
  TempDir other;
  fs::create_directories(other.path() + "/merrowin-wake-helper");
  EXPECT_FALSE(find_helper_in(other.path(), "").ok());
}

TEST(WakeStrays, OnlyCopiesOfThisHelperFileAreStopped) {
  TempDir dir, elsewhere;
  auto helper = dir.path() + "/merrowin-wake-helper";
  auto decoy = elsewhere.path() + "/merrowin-wake-helper";
  fs::copy_file("/bin/sleep", helper);
  fs::copy_file("/bin/sleep", decoy);
  auto run = [](const std::string& path) {
    pid_t pid = fork();
    if (pid == 0) {
      execl(path.c_str(), path.c_str(), "30", nullptr);
      _exit(127);
    }
    return pid;
  };
  pid_t kept = run(helper), stray = run(helper), other = run(decoy);
  std::this_thread::sleep_for(200ms);
  reap_stray_helpers_of(helper, kept);
  int status = 0;
  ASSERT_EQ(waitpid(stray, &status, 0), stray);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_TRUE(process_alive(kept));
  EXPECT_TRUE(process_alive(other));
  for (pid_t pid : {kept, other}) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
}

// Another copy of the app (a second session, a test run) keeps its helper;
// a helper whose app is gone is stopped.
TEST(WakeStrays, AnotherCopysHelperIsSparedAnOrphanIsStopped) {
  TempDir dir;
  auto helper = dir.path() + "/merrowin-wake-helper";
  fs::copy_file("/bin/sleep", helper);
  // A stand-in app: starts the helper as the supervisor does, with its own
  // id in the helper's environment, then either stays or goes at once.
  auto start_app = [&](bool stays, int report) {
    pid_t app = fork();
    if (app == 0) {
      std::string marker = "MERROWIN_WAKE_PARENT=" + std::to_string(getpid());
      char* envp[] = {marker.data(), nullptr};
      pid_t child = fork();
      if (child == 0) {
        execle(helper.c_str(), helper.c_str(), "30", nullptr, envp);
        _exit(127);
      }
      (void)!write(report, &child, sizeof child);
      if (stays) pause();
      _exit(0);
    }
    return app;
  };
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t other_app = start_app(true, fds[1]);
  pid_t gone_app = start_app(false, fds[1]);
  pid_t other_helper = 0, orphan = 0;
  ASSERT_EQ(read(fds[0], &other_helper, sizeof other_helper), ssize_t(sizeof other_helper));
  ASSERT_EQ(read(fds[0], &orphan, sizeof orphan), ssize_t(sizeof orphan));
  close(fds[0]);
  close(fds[1]);
  // The reads may come in either order: tell the helpers apart by parent.
  int status = 0;
  waitpid(gone_app, &status, 0);
  auto parent_of = [](pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    char state;
    long ppid = 0;
    rest >> state >> ppid;
    return ppid;
  };
  if (parent_of(other_helper) != other_app) std::swap(other_helper, orphan);
  ASSERT_EQ(parent_of(other_helper), other_app);
  // Both run the helper file once their exec is through (under load a
  // moment after they were reported).
  auto runs_helper = [&](pid_t pid) {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == fs::path(helper);
  };
  for (int i = 0; i < 500 && !(runs_helper(orphan) && runs_helper(other_helper)); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(runs_helper(orphan) && runs_helper(other_helper));

  reap_stray_helpers_of(helper, std::nullopt);
  bool orphan_gone = false;
  for (int i = 0; i < 200 && !orphan_gone; ++i) {
    orphan_gone = !process_alive(orphan);
    if (!orphan_gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(orphan_gone) << "the orphaned helper was left running";
  EXPECT_TRUE(process_alive(other_helper)) << "another copy's helper was stopped";
  kill(other_helper, SIGKILL);
  kill(other_app, SIGKILL);
  waitpid(other_app, &status, 0);
  if (!orphan_gone) kill(orphan, SIGKILL);
}

}  // namespace
}  // namespace merrowin::desktop::wake

namespace merrowin::desktop::wake {
namespace {

// A question put to nobody: it notes how often it was shown and withdrawn,
// and the test answers it when it chooses.
struct HeldQuestion {
  std::mutex mutex;
  std::condition_variable shown_changed;
  int shown = 0;
  int withdrawn = 0;
  std::function<void(std::optional<bool>)> answer_to;

  ConsentPrompt prompt() {
    return {[this](std::function<void(std::optional<bool>)> answered) {
              std::lock_guard lock(mutex);
              ++shown;
              answer_to = std::move(answered);
              shown_changed.notify_all();
            },
            [this] {
              std::lock_guard lock(mutex);
              ++withdrawn;
            }};
  }
  bool wait_shown(int count) {
    std::unique_lock lock(mutex);
    return shown_changed.wait_for(lock, 5s, [&] { return shown >= count; });
  }
  void answer(std::optional<bool> allowed) {
    std::function<void(std::optional<bool>)> to;
    {
      std::lock_guard lock(mutex);
      to = std::move(answer_to);
    }
    to(allowed);
  }
};

class WakeConsentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    unsetenv("MERROWIN_WAKE_MODEL");
    if (desk_wake_status() == "unavailable") GTEST_SKIP() << "the speech model is not installed";
  }
  TempDir config;
};

TEST_F(WakeConsentTest, NothingIsRecordedUntilTheUserAnswers) {
  for (bool allowed : {true, false}) {
    fs::remove_all(config.path() + "/merrowin");
    HeldQuestion question;
    std::string first, second;
    std::thread asking([&] { first = wake_preauth_with(question.prompt(), 10s); });
    ASSERT_TRUE(question.wait_shown(1));
    // A second caller while the question shows waits for the same answer.
    std::thread joining([&] { second = wake_preauth_with(question.prompt(), 10s); });
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(desk_wake_status(), "not_determined") << "recorded before the user answered";
    question.answer(allowed);
    asking.join();
    joining.join();
    const std::string word = allowed ? "authorized" : "denied";
    EXPECT_EQ(first, word);
    EXPECT_EQ(second, word);
    EXPECT_EQ(question.shown, 1);
    EXPECT_EQ(desk_wake_status(), word);
    // Once answered, the record answers at once, without a question.
    EXPECT_EQ(wake_preauth_with(question.prompt(), 10s), word);
    EXPECT_EQ(question.shown, 1);
  }
}

TEST_F(WakeConsentTest, NoAnswerInTimeLeavesItUndeterminedAndTakesTheQuestionAway) {
  HeldQuestion question;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(wake_preauth_with(question.prompt(), 300ms), "not_determined");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_EQ(question.shown, 1);
  EXPECT_EQ(question.withdrawn, 1);
  // A late answer of the withdrawn question still counts as the user's.
  question.answer(true);
  EXPECT_EQ(desk_wake_status(), "authorized");

  // Closed without an answer: nothing recorded, the next call asks again.
  fs::remove_all(config.path() + "/merrowin");
  HeldQuestion closed;
  std::string word;
  std::thread asking([&] { word = wake_preauth_with(closed.prompt(), 10s); });
  ASSERT_TRUE(closed.wait_shown(1));
  closed.answer(std::nullopt);
  asking.join();
  EXPECT_EQ(word, "not_determined");
  EXPECT_EQ(desk_wake_status(), "not_determined");
}

TEST_F(WakeConsentTest, StatusAndPreauthFollowThePerUserRecord) {
  HeldQuestion question;
  fs::create_directories(config.path() + "/merrowin");
  config.write("merrowin/speech-consent", "denied\n", false);
  EXPECT_EQ(wake_preauth_with(question.prompt(), 10s), "denied");
  EXPECT_EQ(desk_wake_status(), "denied");
  EXPECT_EQ(question.shown, 0) << "a recorded answer is never asked again";
  // Unless the user asks for it: the question is put again, and the new answer recorded.
  std::string again;
  std::thread asking([&] { again = wake_preauth_with(question.prompt(), 10s, true); });
  ASSERT_TRUE(question.wait_shown(1));
  question.answer(true);
  asking.join();
  EXPECT_EQ(again, "authorized");
  EXPECT_EQ(wake_preauth_with(question.prompt(), 10s, true), "authorized");
  EXPECT_EQ(question.shown, 1);
  config.write("merrowin/speech-consent", "sure\n", false);
  EXPECT_EQ(desk_wake_status(), "unknown");

  // No folder, and a folder without the files the recogniser reads, alike: the
  // helper would find no recogniser in either.
  for (const char* model : {"/no-model", "/empty-model"}) {
    if (std::string(model) == "/empty-model") fs::create_directories(config.path() + model + "/en-us");
    setenv("MERROWIN_WAKE_MODEL", (config.path() + model).c_str(), 1);
    EXPECT_EQ(desk_wake_status(), "unavailable") << model;
    EXPECT_EQ(wake_preauth_with(question.prompt(), 10s), "unavailable") << model;
  }
  unsetenv("MERROWIN_WAKE_MODEL");
  EXPECT_EQ(question.shown, 1) << "no question without a recogniser";
}

}  // namespace
}  // namespace merrowin::desktop::wake
