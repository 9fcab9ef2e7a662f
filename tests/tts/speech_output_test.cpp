// Native speech with the real espeak-ng, playing into a private PulseAudio
// server with a null sink, so utterances take their real time without a
// sound card.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "../fixtures/test_child.h"
#include "desktop/tts.h"

namespace merrowin::desktop::tts {
namespace {

using merrowin::testing::Child;
using merrowin::testing::wait_until;
using namespace std::chrono_literals;

// Stands in for the application and records each event. The lock is needed because events can
// arrive from a speech watcher while the test is reading. post_to_ui runs the function at once on
// the calling thread, as there is no UI loop here.
class EmitLog final : public AppHandle {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), std::move(payload_json));
  }
  void emit_latest(std::string_view event, std::string payload_json) override { emit(event, std::move(payload_json)); }
  void post_to_ui(std::function<void()> fn) override { fn(); }
  std::optional<NativeWindow> find_window(std::string_view) override { return std::nullopt; }

  size_t count(const std::string& event) {
    std::lock_guard lock(mutex_);
    return size_t(std::count_if(events_.begin(), events_.end(), [&](const auto& e) { return e.first == event; }));
  }
  // Returns a copy made under the lock, so the caller can look through it while more events
  // arrive.
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

struct ProcessEntry {
  pid_t pid;
  std::string name;
  char state;
};

// Our own children, running or defunct.
std::vector<ProcessEntry> children() {
  std::vector<ProcessEntry> out;
  DIR* proc = opendir("/proc");
  while (dirent* entry = readdir(proc)) {
    // atoi gives 0 for names such as "self" or "meminfo", which leaves only the numbered process
    // folders.
    const pid_t pid = atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // A process can end between the listing and this read. It is then simply left out.
    if (!std::getline(stat, line)) continue;
    // The name stands in parentheses and may itself contain spaces or parentheses, so the last
    // closing one is searched for. From "4711 (espeak-ng) S 4700 ..." this gives the name
    // espeak-ng, the state S and the parent 4700.
    const auto close_paren = line.rfind(')');
    const std::string name = line.substr(line.find('(') + 1, close_paren - line.find('(') - 1);
    std::istringstream rest(line.substr(close_paren + 2));
    char state = '?';
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == getpid()) out.push_back({pid, name, state});
  }
  closedir(proc);
  return out;
}

// Counts defunct children too, so 0 means that every synthesiser has not only ended but also been
// reaped.
size_t speech_children() {
  const auto list = children();
  return size_t(std::count_if(list.begin(), list.end(), [](const auto& c) { return c.name == "espeak-ng"; }));
}

std::string command_line(pid_t pid) {
  // The spawning parent can resume while the child's exec is still publishing
  // its new arguments, when the file reads empty for a moment.
  std::string text;
  // Tries up to 100 times, 10 ms apart, so about a second at most. A process that is already gone
  // gives an empty text in the end.
  for (int attempt = 0; attempt < 100 && text.empty(); ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  // Each argument in this file ends with a zero byte, the last one included, which is why the
  // expected text in the test below ends with a space.
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

const std::string kLongText =
    "This sentence is long enough to keep the synthesiser talking for several seconds, "
    "so that stopping it in the middle can be told apart from letting it finish by itself. "
    "It goes on a little further, just to be sure.";

// One private sound server serves the whole suite, since starting it takes time, while the speech
// state and the event log are new for each test.
class SpeechOutput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/merrowin-tts-XXXXXX";
    runtime_ = mkdtemp(pattern);
    const std::string socket = runtime_ + "/native";
    // Set before the server starts, because child processes take over the environment as it is
    // when they are started. This keeps the runtime files of the server and of espeak-ng in the
    // temporary folder.
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    setenv("PULSE_RUNTIME_PATH", (runtime_ + "/pulse").c_str(), 1);
    setenv("HOME", runtime_.c_str(), 1);
    // Kept off the session bus: every server there claims one well-known name,
    // so a second private server (another test's) would refuse to start.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + runtime_ + "/no-bus").c_str(), 1);
    pulse_ = std::make_unique<Child>(std::vector<std::string>{
        "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
        "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket, "--load=module-null-sink"});
    // The socket file appears once the server listens, so clients are pointed to it only after
    // this wait.
    ASSERT_TRUE(wait_until([&] { return access(socket.c_str(), F_OK) == 0; }, 10s)) << "pulseaudio did not start";
    setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
  }
  static void TearDownTestSuite() {
    // The server has to stop first, as its socket and files are in the folder removed next.
    pulse_.reset();
    std::filesystem::remove_all(runtime_);
  }

  // Every watcher must have finished before the log goes away.
  void TearDown() override {
    kill_current(state_);
    wait_until([&] { return speech_children() == 0; }, 5s);
  }

  static inline std::unique_ptr<Child> pulse_;
  static inline std::string runtime_;
  TtsState state_;
  EmitLog app_;
};

TEST_F(SpeechOutput, AnUtteranceEndsWithOneDoneEventAndLeavesNoProcess) {
  ASSERT_TRUE(desk_speak(app_, state_, "Hello.").ok());
  ASSERT_TRUE(wait_until([&] { return app_.count("tts-done") == 1; }, 20s));
  EXPECT_EQ(app_.events().front().second, "null");
  // The child is already cleared when the event has been seen, so a page that reacts to the event
  // finds the speech finished.
  EXPECT_FALSE(state_.child.has_value());
  EXPECT_EQ(speech_children(), 0u);
  // A second event would come late, so the count is taken again after a pause.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(app_.count("tts-done"), 1u);
}

TEST_F(SpeechOutput, ASecondUtteranceReplacesTheFirstAndBothReportDone) {
  ASSERT_TRUE(desk_speak(app_, state_, kLongText).ok());
  std::this_thread::sleep_for(300ms);
  const pid_t first = state_.child->pid;
  ASSERT_TRUE(desk_speak(app_, state_, "Second.").ok());
  EXPECT_NE(state_.child->pid, first);
  // The first one was killed: its event comes at once, long before its text would have ended.
  ASSERT_TRUE(wait_until([&] { return app_.count("tts-done") >= 1; }, 2s));
  ASSERT_TRUE(wait_until([&] { return app_.count("tts-done") == 2; }, 20s));
  EXPECT_EQ(speech_children(), 0u);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(app_.count("tts-done"), 2u);
}

TEST_F(SpeechOutput, StopEndsTheSpeechAtOnceWithOneDoneEvent) {
  ASSERT_TRUE(desk_speak(app_, state_, kLongText).ok());
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(speech_children(), 1u) << "still speaking";
  kill_current(state_);
  // No waiting here or in the next check: kill_current itself must have cleared the state and
  // reaped the process by the time it returns.
  EXPECT_FALSE(state_.child.has_value());
  EXPECT_EQ(speech_children(), 0u) << "stopped and reaped at once";
  ASSERT_TRUE(wait_until([&] { return app_.count("tts-done") == 1; }, 2s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(app_.count("tts-done"), 1u);
}

TEST_F(SpeechOutput, StopWithNothingSpeakingDoesNothing) {
  kill_current(state_);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(app_.events().empty());
}

TEST_F(SpeechOutput, TheTextNeverReachesTheCommandLine) {
  // Option-like text and text beyond the 128 KiB limit of one argument alike.
  const std::string texts[] = {"--version", "-w /tmp/merrowin-should-not-exist.wav hello", std::string(200 * 1024, 'a')};
  for (const auto& text : texts) {
    ASSERT_TRUE(desk_speak(app_, state_, text).ok());
    const pid_t pid = state_.child->pid;
    EXPECT_EQ(command_line(pid), "espeak-ng --stdin -- ");
    std::this_thread::sleep_for(300ms);
    // If "--version" were taken as an option, the program would print it and exit at once. Still
    // running after 300 ms means that it was read as text to speak.
    EXPECT_EQ(speech_children(), 1u) << "still speaking the text: " << text.substr(0, 20);
    kill_current(state_);
  }
  ASSERT_TRUE(wait_until([&] { return app_.count("tts-done") == 3; }, 5s));
  struct stat info{};
  // The second text would write this file if espeak-ng took its -w as an option.
  EXPECT_NE(stat("/tmp/merrowin-should-not-exist.wav", &info), 0);
}

TEST_F(SpeechOutput, OtherChildrenStartedWhileSpeakingInheritNoHandleOnTheSpeech) {
  ASSERT_TRUE(desk_speak(app_, state_, kLongText).ok());
  ASSERT_EQ(speech_children(), 1u) << "still speaking";
  // Started while the speech is running, so it would inherit any descriptor that is not closed on
  // exec. ls then lists its own open descriptors and what they point to.
  Child listing({"ls", "-l", "/proc/self/fd"}, true);
  std::string fds, line;
  while (!(line = listing.read_line()).empty()) fds += line;
  EXPECT_NE(fds.find("/proc/"), std::string::npos) << "the listing ran";
  EXPECT_EQ(fds.find("pidfd"), std::string::npos) << fds;
  EXPECT_EQ(fds.find("socket:"), std::string::npos) << fds;
  kill_current(state_);
  ASSERT_TRUE(wait_until([&] { return app_.count("tts-done") == 1; }, 2s));
}

TEST_F(SpeechOutput, AMissingSynthesiserFailsWithTheOperatingSystemsText) {
  const std::string path = getenv("PATH");
  setenv("PATH", runtime_.c_str(), 1);
  auto result = desk_speak(app_, state_, "Hello.");
  // Restored before the first assertion, so that a failure here does not leave the following tests
  // without their programs.
  setenv("PATH", path.c_str(), 1);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "say failed: No such file or directory");
  std::this_thread::sleep_for(200ms);
  // Speech that never started sends no done event; the caller learns of it from the returned error
  // alone.
  EXPECT_TRUE(app_.events().empty());
  EXPECT_FALSE(state_.child.has_value());
}

// Run in a child copy of this test program (see below): speaks a long text,
// says which process speaks, and waits to be killed.
TEST(SpeechOrphan, SpeaksAndWaits) {
  // Without the variable, an ordinary run of all tests would reach the endless wait below and
  // never finish.
  if (getenv("MERROWIN_SPEECH_ORPHAN") == nullptr) GTEST_SKIP() << "only as the child of the test below";
  TtsState state;
  EmitLog app;
  ASSERT_TRUE(desk_speak(app, state, kLongText).ok());
  std::printf("speaking %d\n", int(state.child->pid));
  // Output to a pipe is buffered, and since this process never returns from here, the parent would
  // not get the line without the flush.
  std::fflush(stdout);
  for (;;) pause();
}

// Works for any process, not just our own children, as the speaker below is a grandchild. A
// defunct process counts as ended. The state letter stands two characters after the last closing
// parenthesis.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close_paren = line.rfind(')');
  return close_paren != std::string::npos && line.size() > close_paren + 2 && line[close_paren + 2] != 'Z';
}

TEST_F(SpeechOutput, TheSpeechDiesWithTheProgram) {
  setenv("MERROWIN_SPEECH_ORPHAN", "1", 1);
  Child program({"/proc/self/exe", "--gtest_filter=SpeechOrphan.SpeaksAndWaits"}, true);
  unsetenv("MERROWIN_SPEECH_ORPHAN");
  pid_t speaker = 0;
  for (int i = 0; i < 50 && speaker == 0; ++i) {
    const std::string line = program.read_line();
    // Other output of the test program comes first and is passed over. "speaking " is nine
    // characters long, so "speaking 4711" gives 4711.
    if (line.rfind("speaking ", 0) == 0) speaker = pid_t(std::stoi(line.substr(9)));
    if (line.empty()) break;
  }
  ASSERT_GT(speaker, 0) << "the child program did not start speaking";
  ASSERT_TRUE(running(speaker));
  // SIGKILL leaves the program no chance to clean up, so the speech can end only through something
  // arranged before the kill.
  kill(program.pid(), SIGKILL);
  program.wait();
  EXPECT_TRUE(wait_until([&] { return !running(speaker); }, 2s)) << "espeak-ng went on speaking after the program died";
}

}  // namespace
}  // namespace merrowin::desktop::tts
