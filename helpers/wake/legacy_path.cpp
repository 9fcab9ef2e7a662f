/*
 * Listens for the wake phrase through a chain of recognition tasks, of which only the newest
 * counts. run checks the recogniser and plugs into the audio engine; an audio restart, the
 * periodic refresh, a match, a final result or an error then leads to start_task, which swaps in a
 * new request and task. Results come back through on_task_result, where the generation number
 * drops those of replaced tasks and a run of counted errors ends the process.
 */
#include "legacy_path.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace merrowin::wake {
namespace {

constexpr double kRefreshSeconds = 50.0;
constexpr double kRestartAfterUncountedErrorSeconds = 0.4;
constexpr double kRestartAfterCountedErrorSeconds = 0.8;
constexpr double kErrorRunWindowSeconds = 5.0;
constexpr std::int64_t kCountedErrorLimit = 8;
constexpr int kExitNoRecognizer = 2;
constexpr int kExitRecognitionFailing = 5;

}  // namespace

bool is_benign_error(const ErrorInfo& error) {
  switch (error.code) {
    case 1110:  // no speech heard
    case 216:   // request cancelled
    case 301:   // request cancelled by the client
    case 203:   // retry
      return true;
    default:
      break;
  }
  // Other codes still pass as benign when the description contains "cancel" in any letter case, so
  // "Request Cancelled" does too.
  std::string lowered = error.description;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered.find("cancel") != std::string::npos;
}

LegacyPath::LegacyPath(LegacyDependencies dependencies) : deps_(std::move(dependencies)) {}

void LegacyPath::run(const RecognizerFactory& make_recognizer) {
  deps_.out.write_line("STATE path_legacy");
  recognizer_ = make_recognizer();
  if (!recognizer_) {
    deps_.out.write_line("ERR recognizer_unavailable");
    deps_.exit(kExitNoRecognizer);
    return;
  }
  deps_.out.write_line(std::string("RECOGNIZER ondevice=") +
                       bool_text(recognizer_->supports_on_device_recognition()) +
                       " available=" + bool_text(recognizer_->is_available()));
  if (!recognizer_->supports_on_device_recognition()) {
    deps_.out.write_line("ERR ondevice_unavailable");
    deps_.exit(kExitNoRecognizer);
    return;
  }
  if (!recognizer_->is_available()) {
    deps_.out.write_line("ERR recognizer_unavailable");
    deps_.exit(kExitNoRecognizer);
    return;
  }
  // The sink and the restart hook must be set before start_audio: a successful start calls the
  // hook, and that is what creates the first task.
  deps_.audio.buffer_sink().set([this](const AudioBuffer& buffer) {
    // Buffers before the first task have nowhere to go and are dropped.
    if (const auto request = current_request()) request->append_audio(buffer);
  });
  deps_.audio.on_audio_restarted().set([this] { start_task(); });
  deps_.audio.start_audio(true);
  deps_.main.repeat_every(kRefreshSeconds, [this] { start_task(); });
}

std::shared_ptr<RecognitionRequest> LegacyPath::current_request() const {
  std::lock_guard lock(request_mutex_);
  return recognition_request_;
}

void LegacyPath::start_task() {
  // Raised before the cancel, so whatever the old task still reports carries a smaller number and
  // is ignored.
  const std::int64_t generation = ++task_generation_;
  if (recognition_task_) recognition_task_->cancel();
  recognition_task_.reset();
  if (const auto ended = current_request()) ended->end_audio();
  auto request = recognizer_->make_request();
  {
    // The sink reads the request on the audio input's own thread, so the swap takes the lock that
    // current_request takes.
    std::lock_guard lock(request_mutex_);
    recognition_request_ = request;
  }
  auto saw_result = std::make_shared<bool>(false);
  recognition_task_ = recognizer_->start_task(
      request, [this, generation, saw_result](const std::optional<RecognitionResult>& result,
                                              const std::optional<ErrorInfo>& error) {
        on_task_result(generation, saw_result, result, error);
      });
}

void LegacyPath::restart_after(double seconds) {
  if (seconds <= 0) {
    // Posted even without a delay, so a task is not replaced from inside its own result callback.
    deps_.main.post([this] { start_task(); });
  } else {
    deps_.main.post_after(seconds, [this] { start_task(); });
  }
}

void LegacyPath::on_task_result(std::int64_t generation, const std::shared_ptr<bool>& saw_result,
                                const std::optional<RecognitionResult>& result,
                                const std::optional<ErrorInfo>& error) {
  if (generation != task_generation_) return;
  if (result) {
    *saw_result = true;
    task_error_count_ = 0;
    if (deps_.matcher.matches_transcript(result->transcript)) {
      deps_.matcher.fire_wake_if_due();
      restart_after(0);
      return;
    }
    if (result->is_final) {
      restart_after(0);
      return;
    }
  }
  if (!error) return;
  if (is_benign_error(*error) || *saw_result) {
    restart_after(kRestartAfterUncountedErrorSeconds);
    return;
  }
  const double now = deps_.wall_clock();
  // Each counted error is measured against the one before, not the first of the run: with a count
  // of 3 and the last at 100.0, one at 104.9 makes 4, one at 105.0 starts again at 1.
  task_error_count_ = now - last_task_error_ < kErrorRunWindowSeconds ? task_error_count_ + 1 : 1;
  last_task_error_ = now;
  deps_.out.write_line("STATE task_error " + error_detail(*error));
  if (task_error_count_ >= kCountedErrorLimit) {
    deps_.out.write_line("ERR recognition_failing " + error_detail(*error));
    deps_.exit(kExitRecognitionFailing);
    return;
  }
  restart_after(kRestartAfterCountedErrorSeconds);
}

}  // namespace merrowin::wake
