/*
 * Drives the audio engine through starts, failures, retries and device changes without a sound
 * card or real waiting. A scripted input decides how each attempt turns out, a manual scheduler
 * runs the retries when a test advances its time, and captured lines show what the engine reported
 * and in which order. The exit function throws instead of ending the process, so a test can catch
 * the final give-up and go on to check the lines.
 */
#include "audio_engine.h"

#include <gtest/gtest.h>

#include <deque>

#include "fakes.h"

namespace merrowin::wake {
namespace {

using testing::CapturedLines;
using testing::Exited;
using testing::ManualScheduler;

// An input whose outcome for each start is given in advance: a rate of 0
// means no input, an error means the start fails.
class ScriptedInput : public AudioInput {
 public:
  struct Outcome {
    double rate;
    std::optional<ErrorInfo> error;
  };
  std::deque<Outcome> script;
  Outcome current;
  AudioTap tap;
  std::function<void()> changed;
  int stops = 0;

  void stop() override {
    ++stops;
    tap = nullptr;
  }
  // Follows the script, then a working 16 kHz microphone.
  double input_sample_rate() override {
    // Reading the rate is what takes the next outcome from the script, and start() then answers
    // from that same outcome. The engine must therefore read the rate once per attempt, before
    // starting; a second read would use up the entry meant for the next attempt.
    current = Outcome{16000, std::nullopt};
    if (!script.empty()) {
      current = script.front();
      script.pop_front();
    }
    return current.rate;
  }
  // A rate of 0 does not fail here by itself: with no error set this succeeds, so turning down a
  // missing input is up to the engine.
  std::optional<ErrorInfo> start(AudioTap t) override {
    if (current.error) return current.error;
    tap = std::move(t);
    return std::nullopt;
  }
  void set_configuration_change_handler(std::function<void()> c) override { changed = std::move(c); }
};

// The leading :: is needed because plain testing means the project's own namespace of fakes here.
struct AudioEngineTest : ::testing::Test {
  ScriptedInput input;
  ManualScheduler main;
  CapturedLines out;
  // Built from input, main and out, so it stays declared after them: they exist before it and
  // outlive it.
  AudioEngine engine{input, main, out, testing::throw_exit};
  int restarts = 0;
  AudioEngineTest() {
    engine.on_audio_restarted().set([this] { ++restarts; });
  }
};

TEST_F(AudioEngineTest, AnnouncedStartRunsTheRestartCallbackBeforeReady) {
  // Replaces the counting callback of the fixture. Writing to the same output places the callback
  // among the engine's own lines.
  engine.on_audio_restarted().set([this] { out.write_line("restarted"); });
  engine.start_audio(true);
  EXPECT_EQ(out.lines, (std::vector<std::string>{"ENGINE sampleRate=16000.0", "restarted", "READY",
                                                 "STATE ready"}));
}

TEST_F(AudioEngineTest, SixStartsWithoutInputEndWithMicUnavailable) {
  for (int i = 0; i < 6; ++i) input.script.push_back({0, std::nullopt});
  engine.start_audio(true);
  // The first attempt ran inside start_audio(); four retries, one second apart, make five. The
  // sixth comes in the try block.
  for (int i = 0; i < 4; ++i) main.advance(1.0);
  EXPECT_EQ(out.lines.size(), 5u);
  try {
    main.advance(1.0);
    FAIL() << "no exit";
  } catch (const Exited& e) {
    EXPECT_EQ(e.code, 4);
  }
  ASSERT_EQ(out.lines.size(), 7u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out.lines[i], "ENGINE sampleRate=0.0");
  EXPECT_EQ(out.lines[6], "ERR mic_unavailable");
  EXPECT_EQ(restarts, 0);
}

TEST_F(AudioEngineTest, TheSixthFailureChoosesTheLine) {
  for (int i = 0; i < 5; ++i) input.script.push_back({0, std::nullopt});
  input.script.push_back({48000, ErrorInfo{"pulseaudio", 17, "bad state"}});
  engine.start_audio(false);
  // One long advance runs all five retries, including those scheduled while it is under way.
  EXPECT_THROW(main.advance(10), Exited);
  EXPECT_EQ(out.lines.back(), "ERR audio_engine_failed pulseaudio#17");
  EXPECT_EQ(out.lines[5], "ENGINE sampleRate=48000.0");
}

TEST_F(AudioEngineTest, ASuccessResetsTheCountAndTheRetryKeepsReadiness) {
  for (int i = 0; i < 5; ++i) input.script.push_back({0, std::nullopt});
  input.script.push_back({16000, std::nullopt});
  engine.start_audio(true);
  main.advance(5.0);
  EXPECT_EQ(engine.audio_retries(), 0);
  // READY comes just before the closing STATE line, so the request to announce survived five
  // failed attempts.
  EXPECT_EQ(out.lines[out.lines.size() - 2], "READY");
  EXPECT_EQ(restarts, 1);
  // A later failure counts from one again.
  input.script.push_back({0, std::nullopt});
  engine.start_audio(false);
  EXPECT_EQ(engine.audio_retries(), 1);
}

TEST_F(AudioEngineTest, ConfigurationChangeRestartsWithoutReadiness) {
  engine.observe_configuration_changes();
  engine.start_audio(true);
  out.lines.clear();
  input.script.push_back({44100, std::nullopt});
  input.changed();  // from the input's own thread
  // No time has to pass: this restart is due at once, while a retry after a failure waits one
  // second.
  main.advance(0);
  EXPECT_EQ(out.lines,
            (std::vector<std::string>{"ENGINE configuration_change", "ENGINE sampleRate=44100.0"}));
  // One restart from the first start and one from the change.
  EXPECT_EQ(restarts, 2);
}

TEST_F(AudioEngineTest, FailedRestartAfterChangeRetriesWithoutReadiness) {
  engine.observe_configuration_changes();
  input.script.push_back({0, std::nullopt});
  input.changed();
  main.advance(0);
  main.advance(1.0);
  EXPECT_EQ(out.lines, (std::vector<std::string>{"ENGINE configuration_change",
                                                 "ENGINE sampleRate=0.0",
                                                 "ENGINE sampleRate=16000.0"}));
}

TEST_F(AudioEngineTest, ARetryDueAfterAnotherSuccessRestartsOnceMore) {
  input.script.push_back({0, std::nullopt});
  engine.start_audio(true);  // fails, retry in 1 s
  engine.start_audio(true);  // succeeds at once
  EXPECT_EQ(restarts, 1);
  // The success in between did not cancel the pending retry. It starts the engine again and still
  // announces, hence the second READY.
  main.advance(1.0);
  EXPECT_EQ(restarts, 2);
  EXPECT_EQ(std::count(out.lines.begin(), out.lines.end(), "READY"), 2);
}

TEST_F(AudioEngineTest, BuffersGoToTheSinkOrAreDropped) {
  engine.start_audio(false);
  std::int16_t samples[4] = {};
  input.tap(AudioBuffer{samples, 4, 16000});  // no sink: dropped
  int frames = 0;
  // The sink can be set and cleared while audio runs, and the next buffer follows the change: of
  // three buffers only the middle one is counted, 4 frames.
  engine.buffer_sink().set([&](const AudioBuffer& b) { frames += static_cast<int>(b.frames); });
  input.tap(AudioBuffer{samples, 4, 16000});
  engine.buffer_sink().clear();
  input.tap(AudioBuffer{samples, 4, 16000});
  EXPECT_EQ(frames, 4);
}

}  // namespace
}  // namespace merrowin::wake
