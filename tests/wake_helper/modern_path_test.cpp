/*
 * Runs whole attempts of the newer recognition path against a scripted speech service, then tests
 * its result loop and its supervisor on their own. An attempt passes through locale, assets, audio
 * format and analyzer start before the audio is handed over, and a stage that fails ends it with a
 * line of its own. The result loop gathers final texts and puts them to a matcher, whose 3 s
 * debounce the tests pass by moving a clock by hand. The supervisor gets its attempts and pauses
 * as callbacks, so nothing really waits.
 */
#include "modern_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <mutex>

#include "audio_converter.h"
#include "fakes.h"
#include "modern_supervisor.h"
#include "scripted_analysis.h"

namespace merrowin::wake {
namespace {

using testing::final_result;
using testing::ManualScheduler;
using testing::ScriptedAnalysis;
using testing::SteadyInput;
using testing::volatile_result;

// The progress reporter writes from a thread of its own.
class LockedLines : public LineSink {
 public:
  void write_line(std::string_view line) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  }
  // Without the reporter's lines, whose number depends on timing.
  std::vector<std::string> settled() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& line : lines_) {
      if (line.rfind("STATE asset_progress ", 0) != 0) out.push_back(line);
    }
    return out;
  }

 private:
  // Guards lines_, which the test reads while a reporter may still be writing.
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A cancelled reporter may still finish the pass it is in after the attempt
// has returned, so what it writes to lives as long as the test program.
LockedLines& lasting_lines() {
  // A deque, because adding at its end leaves references to earlier elements valid, and the tests
  // hold on to those references.
  static std::deque<LockedLines> all;
  return all.emplace_back();
}

struct ModernPathTest : ::testing::Test {
  LockedLines& out = lasting_lines();
  ManualScheduler main;
  SteadyInput input;
  AudioEngine engine{input, main, out, testing::throw_exit};
  // Moves only when a test changes it, independently of the scheduler's clock.
  double clock = 10000;
  // Differs from the 16 kHz analyzer format, so the buffers of an attempt have to be converted.
  ModernPathTest() { input.rate = 48000; }
  WakeMatcher matcher{out, [this] { return clock; }, false};
  ScriptedAnalysis speech;
  int sink_calls_at_start = -1;

  bool attempt() {
    // Runs the job at once on the calling thread, so an attempt finishes without anyone turning a
    // main loop.
    const RunOnMain on_main = [](const std::function<void()>& job) { job(); };
    return run_modern(ModernDependencies{out, speech, engine, matcher, on_main});
  }
  std::vector<std::string> lines() { return out.settled(); }
};

TEST_F(ModernPathTest, LocaleCheckComparesBcp47Tags) {
  struct Case {
    std::vector<std::string> locales;
    bool supported;
  };
  // Underscore and hyphen are equal, but case must agree and a language without its region is not
  // enough. One matching entry anywhere in the list will do.
  const std::vector<Case> cases = {
      {{"en_US"}, true},
      {{"en-US"}, true},
      {{"de_DE", "en-US", "en_US"}, true},
      {{"en_GB", "en_AU"}, false},
      {{}, false},
      {{"en-us"}, false},
      {{"en"}, false},
  };
  for (const auto& c : cases) {
    ScriptedAnalysis fresh;
    fresh.locales = c.locales;
    LockedLines& lines = lasting_lines();
    const RunOnMain on_main = [](const std::function<void()>& job) { job(); };
    // False in every row: a supported locale gets further, but its attempt also comes to an end.
    EXPECT_FALSE(run_modern(ModernDependencies{lines, fresh, engine, matcher, on_main}));
    const auto printed = lines.settled();
    ASSERT_GE(printed.size(), 2u);
    EXPECT_EQ(printed[0], "STATE path_modern");
    EXPECT_EQ(printed[1] == "STATE modern_locale_unsupported", !c.supported) << printed[1];
    // The transcriber is always made for "en-US", never for the entry that matched.
    EXPECT_EQ(fresh.transcriber_locales,
              c.supported ? std::vector<std::string>{"en-US"} : std::vector<std::string>{});
  }
}

TEST_F(ModernPathTest, AssetStagesAndTheirLines) {
  using Assets = ScriptedAnalysis::Assets;
  struct Case {
    Assets assets;
    std::vector<std::string> lines;
  };
  // A request that fails never reaches asset_downloading, while a failed install does. Both print
  // the detail twice, as STATE and as ERR, and end before the engine starts, so no ENGINE or READY
  // line follows.
  const std::vector<Case> cases = {
      {Assets::present,
       {"STATE path_modern", "STATE asset_present", "ENGINE sampleRate=48000.0", "READY",
        "STATE ready", "STATE modern_stream_ended"}},
      {Assets::installable,
       {"STATE path_modern", "STATE asset_downloading", "STATE asset_installed",
        "ENGINE sampleRate=48000.0", "READY", "STATE ready", "STATE modern_stream_ended"}},
      {Assets::request_fails,
       {"STATE path_modern", "STATE asset_download_failed scripted_asset#17",
        "ERR asset_download_failed scripted_asset#17"}},
      {Assets::install_fails,
       {"STATE path_modern", "STATE asset_downloading",
        "STATE asset_download_failed scripted_asset#17",
        "ERR asset_download_failed scripted_asset#17"}},
  };
  for (const auto& c : cases) {
    ScriptedAnalysis fresh;
    fresh.assets = c.assets;
    LockedLines& lines = lasting_lines();
    // An engine prints to the sink it was built with, so each row needs its own to get the ENGINE
    // and READY lines among its expected ones.
    AudioEngine case_engine{input, main, lines, testing::throw_exit};
    const RunOnMain on_main = [](const std::function<void()>& job) { job(); };
    EXPECT_FALSE(run_modern(ModernDependencies{lines, fresh, case_engine, matcher, on_main}));
    EXPECT_EQ(lines.settled(), c.lines);
    // Empty when the attempt ended at the assets, before there was an analyzer to compare.
    if (!fresh.analyzed.empty()) {
      // One transcriber throughout: assets, format and analyzer.
      EXPECT_EQ(fresh.asked_for_format, fresh.asked_for_assets);
      EXPECT_EQ(fresh.analyzed, fresh.asked_for_assets);
    }
  }
}

TEST_F(ModernPathTest, NoFormatOrFailedStartLeavesTheAudioAlone) {
  // Two attempts in a row on one fixture: the first stops for want of a format, the second gets
  // one and fails at the analyzer's start. Their lines add up in the same sink.
  speech.format = std::nullopt;
  EXPECT_FALSE(attempt());
  speech.format = AudioFormat{16000, 1};
  speech.start_error = ErrorInfo{"scripted_analyzer", -3, "refused"};
  EXPECT_FALSE(attempt());
  EXPECT_EQ(lines(), (std::vector<std::string>{"STATE path_modern", "STATE asset_present",
                                               "STATE modern_no_format", "STATE path_modern",
                                               "STATE asset_present",
                                               "STATE modern_start_failed scripted_analyzer#-3"}));
  // Nothing was attached and the microphone was never started: the audio is touched only after the
  // analyzer has started.
  EXPECT_EQ(engine.buffer_sink().get(), nullptr);
  EXPECT_EQ(engine.on_audio_restarted().get(), nullptr);
  EXPECT_EQ(input.tap, nullptr);
}

TEST_F(ModernPathTest, HandOverFeedsTheAnalyzerInItsFormatUntilTheAttemptEnds) {
  std::vector<std::int16_t> samples(2048, 1000);
  // Called while the attempt is running, which is the only time the feed is attached. Only the
  // first step plays audio.
  speech.before_step = [&](std::size_t index) {
    if (index != 0) return;
    // The sink was in place before the engine started: the tap reaches it.
    ASSERT_TRUE(input.tap);
    input.tap(AudioBuffer{samples.data(), samples.size(), 48000});
    input.tap(AudioBuffer{samples.data(), samples.size(), 48000});
    input.rate = 16000;
    engine.start_audio(false);  // a configuration change
    input.tap(AudioBuffer{samples.data(), samples.size(), 16000});
  };
  EXPECT_FALSE(attempt());
  ASSERT_TRUE(speech.input);
  std::vector<AnalyzerInput> received;
  // Closing the stream lets the loop below take what is queued and then stop at an empty next().
  speech.input->finish();
  while (auto next = speech.input->next()) received.push_back(*next);
  ASSERT_GE(received.size(), 2u);
  for (const auto& buffer : received) EXPECT_EQ(buffer->format, (AudioFormat{16000, 1}));
  // 48 kHz comes out at a third of its frames, the 16 kHz buffer unchanged.
  std::size_t converted = 0;
  // Leaves out the last buffer, which is the one that arrived at 16 kHz.
  for (std::size_t i = 0; i + 1 < received.size(); ++i) converted += received[i]->frame_length();
  // 2048 frames at 48 kHz make about 683 at 16 kHz, so 698 for each of the two leaves a little
  // room. There is no lower limit, as a converter may hold back the end of its stream.
  EXPECT_LE(converted, 2 * 698u);
  EXPECT_EQ(received.back()->samples, samples);
  // The attempt's end detaches the feed; the engine keeps running.
  EXPECT_EQ(engine.buffer_sink().get(), nullptr);
  EXPECT_NE(input.tap, nullptr);
  const auto printed = lines();
  // The engine was started twice, but READY is printed only for the first start.
  EXPECT_EQ(std::count(printed.begin(), printed.end(), "READY"), 1);
  EXPECT_EQ(printed.back(), "STATE modern_stream_ended");
}

TEST_F(ModernPathTest, ResultsEndOrFailWithTheirLine) {
  // The first attempt breaks off at its second step, the next has no results at all. Each prints
  // just one closing line: a stream that failed is not also reported as ended.
  speech.results = {volatile_result("hello"), {std::nullopt, ErrorInfo{"scripted", 1101, ""}}};
  EXPECT_FALSE(attempt());
  speech.results = {};
  EXPECT_FALSE(attempt());
  const auto printed = lines();
  EXPECT_EQ(std::count(printed.begin(), printed.end(), "STATE modern_stream_error scripted#1101"),
            1);
  EXPECT_EQ(printed.back(), "STATE modern_stream_ended");
  EXPECT_EQ(std::count(printed.begin(), printed.end(), "STATE modern_stream_ended"), 1);
}

struct ResultLoopTest : ::testing::Test {
  testing::CapturedLines out;
  double clock = 10000;
  WakeMatcher matcher{out, [this] { return clock; }, false};
  ModernResultLoop loop{matcher};

  int wakes() const {
    return static_cast<int>(std::count(out.lines.begin(), out.lines.end(), "WAKE"));
  }
};

TEST_F(ResultLoopTest, FinalTextsJoinAndKeepTheLast120Characters) {
  // Finals are joined with no separator, so any space has to come with the text. A volatile result
  // is never added to them.
  loop.handle(*final_result("ab").result);
  loop.handle(*final_result("cd").result);
  EXPECT_EQ(loop.committed_text(), "abcd");
  loop.handle(*volatile_result("ef").result);
  EXPECT_EQ(loop.committed_text(), "abcd");
  // Together with "abcd" this makes 134 characters; keeping the last 120 drops the four letters
  // and every x.
  const std::string long_text = std::string(10, 'x') + std::string(120, 'y');
  loop.handle(*final_result(long_text).result);
  EXPECT_EQ(loop.committed_text(), std::string(120, 'y'));
  EXPECT_EQ(wakes(), 0);
}

TEST_F(ResultLoopTest, AFinalAfterASuppressedWakeIsMatchedOnItsOwnText) {
  struct Case {
    double final_after;  // seconds from the first WAKE to the utterance's final result
    int wakes;
    std::string committed;
  };
  // More than 3.0 s later the final's own text wakes again; sooner, the
  // debounce refuses and the text stays committed.
  const Case cases[] = {{6.0, 2, ""}, {2.0, 1, "hey merrowin what time"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.final_after);
    out.lines.clear();
    // The matcher is shared by the rows and remembers its last WAKE, so the clock must leave the
    // debounce of the row before.
    clock += 100;
    ModernResultLoop fresh{matcher};
    // A match on a volatile result suppresses the rest of its utterance, so that its longer
    // versions do not match again. The final result lifts this.
    fresh.handle(*volatile_result("hey merrowin").result);
    EXPECT_EQ(wakes(), 1);
    EXPECT_TRUE(fresh.suppressed());
    EXPECT_EQ(fresh.committed_text(), "");
    clock += 1;
    // Suppressed: shown, not matched, not committed.
    fresh.handle(*volatile_result("hey merrowin what").result);
    EXPECT_EQ(wakes(), 1);
    EXPECT_EQ(fresh.committed_text(), "");
    // One second has already passed. In the first row the WAKE is at 10100 and the final at 10106,
    // which wakes again and clears the text; in the second they are at 10206 and 10208, so the
    // match is refused and the text kept.
    clock += c.final_after - 1;
    fresh.handle(*final_result("hey merrowin what time").result);
    EXPECT_EQ(wakes(), c.wakes);
    EXPECT_FALSE(fresh.suppressed());
    EXPECT_EQ(fresh.committed_text(), c.committed);
  }
}

TEST_F(ResultLoopTest, AFinalMatchWakesAndTheNextVolatileIsMatched) {
  loop.handle(*final_result("hey ravo").result);
  EXPECT_EQ(wakes(), 1);
  // A final result closes its utterance, so there is nothing left to suppress and the next
  // volatile result is matched normally.
  EXPECT_FALSE(loop.suppressed());
  EXPECT_EQ(loop.committed_text(), "");
  // Past the 3 s debounce, which would otherwise refuse the second match.
  clock += 4;
  loop.handle(*volatile_result("hey merrowin").result);
  EXPECT_EQ(wakes(), 2);
}

TEST_F(ResultLoopTest, ARefusedMatchKeepsTheTextAndWakesOnceTheQuietPeriodIsOver) {
  loop.handle(*volatile_result("hey merrowin").result);
  clock += 1;
  loop.handle(*final_result("hey merrowin").result);
  clock += 1;
  loop.handle(*final_result(" hey ravo").result);
  EXPECT_EQ(wakes(), 1);
  // Both finals stay: the first closed the suppressed utterance, and was
  // matched (and refused) on its own text.
  EXPECT_EQ(loop.committed_text(), "hey merrowin hey ravo");
  EXPECT_FALSE(loop.suppressed());
  clock += 1.5;
  // " so" holds no wake phrase; the match comes from the committed text before it. This is 3.5 s
  // after the WAKE but only 1.5 s after the last refusal, so a refusal does not restart the quiet
  // period.
  loop.handle(*volatile_result(" so").result);
  EXPECT_EQ(wakes(), 2);
  EXPECT_EQ(loop.committed_text(), "");
}

TEST(ModernSupervisorTest, ThreeAttemptsWithPausesThenTheOlderPathOnTheMainThread) {
  testing::CapturedLines out;
  ManualScheduler main;
  std::vector<std::string> events;
  int legacy_runs = 0;
  run_supervisor(SupervisorDependencies{
      [&] {
        events.push_back("attempt");
        return false;
      },
      [&](double seconds) { events.push_back("pause " + std::to_string(seconds)); }, out, main,
      [&] { ++legacy_runs; }});
  // Built with to_string like the events, so both sides have the same number of decimals.
  const std::string pause = "pause " + std::to_string(1.2);
  EXPECT_EQ(events,
            (std::vector<std::string>{"attempt", pause, "attempt", pause, "attempt", pause}));
  EXPECT_EQ(out.lines, (std::vector<std::string>{"STATE modern_attempt_1_ended",
                                                 "STATE modern_attempt_2_ended",
                                                 "STATE modern_attempt_3_ended"}));
  // The older path is only queued when the supervisor returns, after a pause that follows the
  // third attempt too. It runs on the scheduler's next turn.
  EXPECT_EQ(legacy_runs, 0);
  main.advance(0);
  EXPECT_EQ(legacy_runs, 1);
}

}  // namespace
}  // namespace merrowin::wake
