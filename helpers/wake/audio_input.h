#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "error_info.h"

namespace merrowin::wake {

// One buffer of captured audio: mono signed 16-bit samples at `sample_rate`.
struct AudioBuffer {
  const std::int16_t* samples = nullptr;
  std::size_t frames = 0;
  double sample_rate = 0;
};

// Called on the input's own thread for every captured buffer.
using AudioTap = std::function<void(const AudioBuffer&)>;

// The audio hardware as the helper needs it: one input whose format can be
// read, a capture that starts with a tap and stops, and a signal when the
// hardware configuration changes.
class AudioInput {
 public:
  virtual ~AudioInput() = default;
  // Stops the capture and removes the tap; harmless when nothing runs.
  virtual void stop() = 0;
  // Sample rate of the input as it would be captured now; 0 or less when
  // there is no usable input.
  virtual double input_sample_rate() = 0;
  // Installs `tap` and starts capturing at the rate read last.
  virtual std::optional<ErrorInfo> start(AudioTap tap) = 0;
  // `changed` is called, on any thread, whenever the input's configuration
  // changes after a start (another device, another format, a lost stream).
  virtual void set_configuration_change_handler(std::function<void()> changed) = 0;
};

}  // namespace merrowin::wake
