#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "audio_input.h"

namespace merrowin::wake {

// The last moments of captured audio. The WAKE line carries them, so a
// conversation the wake phrase starts hears what was said with the phrase and
// while it was being recognised: the app needs no capture of its own running
// all the while the phrase is armed.
class RecentAudio {
 public:
  static constexpr double kKeptSeconds = 2.5;
  static constexpr double kSentRate = 16000;

  // On the input's thread, for every captured buffer. A change of rate starts
  // afresh.
  void add(const AudioBuffer& buffer);
  // The kept audio at 16 kHz as 16-bit little-endian samples, in base64;
  // empty when nothing was captured.
  std::string take_base64();

 private:
  std::mutex mutex_;
  double rate_ = 0;
  std::deque<std::int16_t> samples_;
};

std::string base64_text(const std::uint8_t* data, std::size_t size);

}  // namespace merrowin::wake
