/*
 * Starts the audio capture and hands each buffer to the recent-audio store and then to the sink
 * plugged in at that moment. First starts, configuration changes and delayed retries all go
 * through start_audio, and their failures share one counter that a successful start clears.
 */
#include "audio_engine.h"

#include <utility>

namespace merrowin::wake {
namespace {

constexpr double kRetryDelaySeconds = 1.0;
constexpr std::int64_t kFailedStartLimit = 6;
constexpr int kExitAudioFailed = 4;

}  // namespace

AudioEngine::AudioEngine(AudioInput& input, Scheduler& main, LineSink& out, ProcessExit exit)
    : input_(input), main_(main), out_(out), exit_(std::move(exit)) {}

void AudioEngine::observe_configuration_changes() {
  input_.set_configuration_change_handler([this] {
    main_.post([this] {
      out_.write_line("ENGINE configuration_change");
      start_audio(false);
    });
  });
}

void AudioEngine::start_audio(bool announce_ready) {
  input_.stop();
  const double rate = input_.input_sample_rate();
  out_.write_line("ENGINE sampleRate=" + sample_rate_text(rate));
  // The negated test also counts a NaN rate as a failed start, which rate <= 0 would let through.
  if (!(rate > 0)) {
    count_failed_start(announce_ready, nullptr);
    return;
  }
  auto tap = [this](const AudioBuffer& buffer) {
    recent_audio_.add(buffer);
    if (const auto sink = buffer_sink_.get()) (*sink)(buffer);
  };
  if (const auto error = input_.start(tap)) {
    count_failed_start(announce_ready, &*error);
    return;
  }
  audio_retries_ = 0;
  if (const auto restarted = on_audio_restarted_.get()) (*restarted)();
  if (announce_ready) {
    out_.write_line("READY");
    out_.write_line("STATE ready");
  }
}

void AudioEngine::count_failed_start(bool announce_ready, const ErrorInfo* start_error) {
  ++audio_retries_;
  // Failures 1 to 5 each book a retry one second later; the sixth without a success between calls
  // exit_ instead.
  if (audio_retries_ >= kFailedStartLimit) {
    out_.write_line(start_error ? "ERR audio_engine_failed " + error_detail(*start_error)
                                : std::string("ERR mic_unavailable"));
    exit_(kExitAudioFailed);
    return;
  }
  main_.post_after(kRetryDelaySeconds, [this, announce_ready] { start_audio(announce_ready); });
}

}  // namespace merrowin::wake
