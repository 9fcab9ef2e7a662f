#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "audio_engine.h"
#include "line_output.h"
#include "scheduler.h"
#include "speech_recognizer.h"
#include "wake_matcher.h"

namespace merrowin::wake {

// Errors that only end a task and are not counted toward giving up.
bool is_benign_error(const ErrorInfo& error);

// Makes the en-US recogniser, or nothing when none exists.
using RecognizerFactory = std::function<std::unique_ptr<SpeechRecognizer>()>;

struct LegacyDependencies {
  LineSink& out;
  Scheduler& main;
  AudioEngine& audio;
  WakeMatcher& matcher;
  WallClock wall_clock;
  ProcessExit exit;
};

// Continuous recognition as a chain of tasks that replace one another, each
// fed from the microphone through its own request. All of it runs on the
// main thread except the buffer sink.
class LegacyPath {
 public:
  explicit LegacyPath(LegacyDependencies dependencies);

  // Checks the recogniser, plugs into the audio engine, starts the audio and
  // the periodic refresh, then returns; ends the process with 2 when no
  // usable recogniser exists.
  void run(const RecognizerFactory& make_recognizer);

  void start_task();

  std::int64_t task_generation() const { return task_generation_; }
  std::int64_t task_error_count() const { return task_error_count_; }

 private:
  void on_task_result(std::int64_t generation, const std::shared_ptr<bool>& saw_result,
                      const std::optional<RecognitionResult>& result,
                      const std::optional<ErrorInfo>& error);
  void restart_after(double seconds);
  std::shared_ptr<RecognitionRequest> current_request() const;

  LegacyDependencies deps_;
  std::unique_ptr<SpeechRecognizer> recognizer_;
  mutable std::mutex request_mutex_;  // only around swaps and reads of the request
  std::shared_ptr<RecognitionRequest> recognition_request_;
  std::shared_ptr<RecognitionTask> recognition_task_;
  std::int64_t task_generation_ = 0;
  std::int64_t task_error_count_ = 0;
  double last_task_error_ = kDistantPast;
};

}  // namespace merrowin::wake
