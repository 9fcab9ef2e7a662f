#pragma once

#include <cstdint>
#include <functional>

#include "audio_input.h"
#include "callback_slot.h"
#include "line_output.h"
#include "recent_audio.h"
#include "scheduler.h"

namespace merrowin::wake {

using BufferSink = std::function<void(const AudioBuffer&)>;
using AudioRestarted = std::function<void()>;
using ProcessExit = std::function<void(int)>;

// Brings the capture chain up and up again: after a path starts it, after a
// configuration change and from its own retries. Runs on the main thread.
class AudioEngine {
 public:
  AudioEngine(AudioInput& input, Scheduler& main, LineSink& out, ProcessExit exit);

  // The slots through which the running recognition path plugs in.
  CallbackSlot<BufferSink>& buffer_sink() { return buffer_sink_; }
  CallbackSlot<AudioRestarted>& on_audio_restarted() { return on_audio_restarted_; }
  // What the capture heard last, whichever path listens.
  RecentAudio& recent_audio() { return recent_audio_; }

  // Registers the configuration-change observer; its restarts come on the
  // main thread and announce no readiness.
  void observe_configuration_changes();

  void start_audio(bool announce_ready);

  std::int64_t audio_retries() const { return audio_retries_; }

 private:
  void count_failed_start(bool announce_ready, const ErrorInfo* start_error);

  AudioInput& input_;
  Scheduler& main_;
  LineSink& out_;
  ProcessExit exit_;
  CallbackSlot<BufferSink> buffer_sink_;
  CallbackSlot<AudioRestarted> on_audio_restarted_;
  RecentAudio recent_audio_;
  std::int64_t audio_retries_ = 0;
};

}  // namespace merrowin::wake
