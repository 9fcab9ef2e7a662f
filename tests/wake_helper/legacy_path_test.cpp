/*
 * Drives the older recognition path through its start, its callbacks and its timers, with a
 * scripted recognizer and a clock that moves only when a test advances it. A test calls the
 * current task's handler with a result or an error, then advances the scheduler so that the queued
 * restart runs and a new task takes over. Output lines, the list of tasks made and the error count
 * show what the path decided. Exits arrive as exceptions, which exit_code_of() turns back into
 * numbers.
 */
#include "legacy_path.h"

#include <gtest/gtest.h>

#include "fakes.h"
#include "scripted_recognizer.h"

namespace merrowin::wake {
namespace {

using testing::CapturedLines;
using testing::Exited;
using testing::ManualScheduler;
using testing::ScriptedRecognizer;
using testing::SteadyInput;

// Neither the code 2 nor the text makes this error benign, so on its own it is printed and
// counted.
const ErrorInfo kFailure{"pocketsphinx", 2, "could not process the audio"};

struct LegacyPathTest : ::testing::Test {
  CapturedLines out;
  ManualScheduler main;
  SteadyInput input;
  AudioEngine engine{input, main, out, testing::throw_exit};
  // The matcher and the path read the same clock, which follows the scheduler: advance() moves the
  // debounce and the gaps between errors along with the timers.
  WakeMatcher matcher{out, [this] { return 5000 + main.now; }, false};
  // Declared after the members it is built from, because members are initialized in the order of
  // their declaration.
  LegacyPath path{LegacyDependencies{out, main, engine, matcher,
                                     [this] { return 5000 + main.now; }, testing::throw_exit}};
  // Not owned: run() receives the unique_ptr and this only looks into it. It is null until start()
  // has been called.
  ScriptedRecognizer* recognizer = nullptr;

  void start(bool on_device = true, bool available = true) {
    path.run([&]() -> std::unique_ptr<SpeechRecognizer> {
      auto made = std::make_unique<ScriptedRecognizer>();
      made->on_device = on_device;
      made->available = available;
      recognizer = made.get();
      return made;
    });
  }
  // The newest task. A test that holds the returned pointer can still inspect a task, or call its
  // handler, after the path has replaced it.
  std::shared_ptr<ScriptedRecognizer::Task> task() { return recognizer->tasks.back(); }
  void report(std::optional<RecognitionResult> result, std::optional<ErrorInfo> error) {
    task()->handler(result, error);
  }
  int exit_code_of(const std::function<void()>& action) {
    try {
      action();
    } catch (const Exited& e) {
      return e.code;
    }
    // The action returned without exiting.
    return -1;
  }
};

TEST_F(LegacyPathTest, StartsTheFirstTaskBeforeReady) {
  start();
  EXPECT_EQ(out.lines, (std::vector<std::string>{"STATE path_legacy",
                                                 "RECOGNIZER ondevice=true available=true",
                                                 "ENGINE sampleRate=16000.0", "READY",
                                                 "STATE ready"}));
  // No advance() has run yet, so run() starts the first task itself instead of queueing it.
  ASSERT_EQ(recognizer->tasks.size(), 1u);
}

TEST_F(LegacyPathTest, UnusableRecognizersEndWithTwo) {
  // The second row fails both checks and must report the on-device one, which shows that it comes
  // first.
  const struct {
    bool exists, on_device, available;
    const char* line;
  } cases[] = {{false, true, true, "ERR recognizer_unavailable"},
               {true, false, false, "ERR ondevice_unavailable"},
               {true, true, false, "ERR recognizer_unavailable"}};
  for (const auto& c : cases) {
    CapturedLines lines;
    ManualScheduler loop;
    SteadyInput mic;
    AudioEngine audio(mic, loop, lines, testing::throw_exit);
    WakeMatcher wake(lines, [] { return 0.0; }, false);
    LegacyPath legacy(LegacyDependencies{lines, loop, audio, wake, [] { return 0.0; },
                                         testing::throw_exit});
    const int code = exit_code_of([&] {
      legacy.run([&]() -> std::unique_ptr<SpeechRecognizer> {
        if (!c.exists) return nullptr;
        auto made = std::make_unique<ScriptedRecognizer>();
        made->on_device = c.on_device;
        made->available = c.available;
        return made;
      });
    });
    EXPECT_EQ(code, 2);
    EXPECT_EQ(lines.lines.back(), c.line);
    // Without a recognizer there are only the path line and the error; otherwise the RECOGNIZER
    // line stands between them.
    EXPECT_EQ(lines.lines.size(), c.exists ? 3u : 2u);
  }
}

TEST_F(LegacyPathTest, BuffersFeedTheCurrentRequest) {
  start();
  std::int16_t samples[8] = {};
  input.tap(AudioBuffer{samples, 8, 16000});
  EXPECT_EQ(task()->request->frames, 8);
  const auto first = task();
  path.start_task();
  EXPECT_TRUE(first->cancelled);
  EXPECT_TRUE(first->request->ended);
  input.tap(AudioBuffer{samples, 8, 16000});
  // Still 8: the second buffer went to the new task's request alone.
  EXPECT_EQ(first->request->frames, 8);
  EXPECT_EQ(task()->request->frames, 8);
}

TEST_F(LegacyPathTest, AMatchPrintsWakeAndRestartsAtOnceEvenWhenDebounced) {
  start();
  out.lines.clear();
  report(RecognitionResult{"hey merrowin", false}, std::nullopt);
  EXPECT_EQ(out.lines, (std::vector<std::string>{"WAKE"}));
  // The restart is a queued job with no delay, so it needs a turn of the scheduler even though no
  // time passes.
  main.advance(0);
  EXPECT_EQ(recognizer->tasks.size(), 2u);
  main.advance(1.0);
  report(RecognitionResult{"hi ravo", false}, std::nullopt);
  main.advance(0);
  EXPECT_EQ(out.lines.size(), 1u);  // within 3 s: no second WAKE
  EXPECT_EQ(recognizer->tasks.size(), 3u);
}

TEST_F(LegacyPathTest, OutcomesOfOneCallback) {
  // A result outweighs an error that comes with it: a final one restarts at once, a partial one
  // after 0.4 s, and no error line is printed. An error alone restarts after 0.4 s if benign,
  // otherwise after 0.8 s with a line. A partial result alone, or an empty callback, leaves the
  // task running.
  const struct {
    std::optional<RecognitionResult> result;
    std::optional<ErrorInfo> error;
    std::vector<double> restarts;
    bool task_error_line;
  } cases[] = {
      {RecognitionResult{"hello", true}, kFailure, {0}, false},
      {RecognitionResult{"hello", false}, kFailure, {0.4}, false},
      {RecognitionResult{"hello", false}, std::nullopt, {}, false},
      {std::nullopt, ErrorInfo{"any", 216, ""}, {0.4}, false},
      {std::nullopt, ErrorInfo{"any", 7, "Request was CANCELLED"}, {0.4}, false},
      {std::nullopt, kFailure, {0.8}, true},
      {std::nullopt, std::nullopt, {}, false},
  };
  for (const auto& c : cases) {
    start();
    main.advance(100);
    const std::size_t before = out.lines.size();
    const std::size_t pending_before = main.pending();
    report(c.result, c.error);
    std::vector<double> restarts = main.due_times();
    // Restarts come within 0.8 s, while the 50 s refresh is still far off, so this cut leaves only
    // the restarts.
    restarts.erase(std::remove_if(restarts.begin(), restarts.end(),
                                  [](double t) { return t > 1.0; }),
                   restarts.end());
    ASSERT_EQ(restarts.size(), c.restarts.size());
    for (std::size_t i = 0; i < restarts.size(); ++i) EXPECT_NEAR(restarts[i], c.restarts[i], 1e-9);
    EXPECT_EQ(main.pending() - pending_before, c.restarts.size());
    EXPECT_EQ(out.lines.size() - before, c.task_error_line ? 1u : 0u);
    main.advance(1.0);
  }
}

TEST_F(LegacyPathTest, ReplacedTasksAreIgnored) {
  start();
  const auto old = task();
  path.start_task();
  const std::size_t before = out.lines.size();
  old->handler(std::nullopt, kFailure);
  old->handler(RecognitionResult{"hey merrowin", true}, std::nullopt);
  EXPECT_EQ(out.lines.size(), before);
  EXPECT_EQ(path.task_error_count(), 0);
}

TEST_F(LegacyPathTest, ErrorsAfterAResultAreNotCounted) {
  start();
  report(RecognitionResult{"hello", false}, std::nullopt);
  const std::size_t before = out.lines.size();
  // The same task has already given a result, so even an error that is not benign is neither
  // printed nor counted.
  report(std::nullopt, kFailure);
  EXPECT_EQ(out.lines.size(), before);
  EXPECT_EQ(path.task_error_count(), 0);
}

TEST_F(LegacyPathTest, EightCountedErrorsInARowEndWithFive) {
  start();
  out.lines.clear();
  int code = exit_code_of([&] {
    // Counted errors come 0.8 s apart, or 1.2 s around the benign one, well inside the 5 s gap.
    // Each advance() lets the restart make the task that the next report goes to. Seven errors
    // print a line each; the eighth prints its line and the ERR line, nine in all, and throws out
    // of the loop.
    for (int i = 0; i < 8; ++i) {
      if (i == 5) {  // a benign error in between changes nothing
        report(std::nullopt, ErrorInfo{"x", 1110, ""});
        main.advance(0.4);
      }
      report(std::nullopt, kFailure);
      main.advance(0.8);
    }
  });
  EXPECT_EQ(code, 5);
  ASSERT_EQ(out.lines.size(), 9u);
  EXPECT_EQ(out.lines[7], "STATE task_error pocketsphinx#2");
  EXPECT_EQ(out.lines[8], "ERR recognition_failing pocketsphinx#2");
}

TEST_F(LegacyPathTest, AGapOfFiveSecondsStartsTheCountAgain) {
  start();
  report(std::nullopt, kFailure);
  main.advance(4.9);
  report(std::nullopt, kFailure);
  EXPECT_EQ(path.task_error_count(), 2);
  // The gap runs from the previous error, not from the first: 4.9 s continues the count, 5.0 s
  // begins a new one at 1.
  main.advance(5.0);
  report(std::nullopt, kFailure);
  EXPECT_EQ(path.task_error_count(), 1);
}

TEST_F(LegacyPathTest, RefreshReplacesTheTaskEveryFiftySeconds) {
  start();
  main.advance(49.0);
  // A restart does not put off the refresh: this task, begun at 49 s, is replaced at 50 s, and the
  // next refresh comes at 100 s.
  path.start_task();
  const std::size_t tasks = recognizer->tasks.size();
  main.advance(1.0);
  EXPECT_EQ(recognizer->tasks.size(), tasks + 1);
  main.advance(50.0);
  EXPECT_EQ(recognizer->tasks.size(), tasks + 2);
}

TEST(BenignError, CodesAndCancelledDescriptions) {
  for (int code : {1110, 216, 301, 203}) EXPECT_TRUE(is_benign_error({"any", code, ""}));
  // Code 1 is not a benign code, so here the description decides.
  EXPECT_TRUE(is_benign_error({"x", 1, "The request was CANCELED"}));
  EXPECT_FALSE(is_benign_error({"x", 1, "failed"}));
}

}  // namespace
}  // namespace merrowin::wake
