#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace merrowin::wake {

// Brings a continuous stream from a microphone's rate to the decoder's, for
// rates in a small ratio to it (48, 44.1, 32, 96 kHz ...): a polyphase
// windowed-sinc filter whose table is made once. It passes what speech
// recognition hears (to about 6 kHz at a 16 kHz output) and keeps what lies
// above the output's Nyquist rate out by 80 dB. A general-purpose resampler
// interpolates its filter for every sample instead, which at 48 kHz cost the
// helper nearly a hundredth of a core, all the while it listens.
class PolyphaseResampler {
 public:
  // Null where the ratio's terms would make too large a table (an unusual
  // rate); the caller then needs another converter.
  static std::unique_ptr<PolyphaseResampler> make(std::uint32_t from_rate, std::uint32_t to_rate);

  // Converts the next block of the stream into `out` (replacing what it
  // held). Blocks of any size give the same output as the whole stream at
  // once, in time with the input: the filter keeps back the last
  // millisecond or so of input for the next block, and gives it out too when
  // `last` ends the stream.
  void convert(const std::int16_t* samples, std::size_t count, std::vector<std::int16_t>& out,
               bool last = false);

 private:
  PolyphaseResampler(std::uint32_t from_rate, std::uint32_t up, std::uint32_t down);

  std::uint32_t up_;    // output samples ...
  std::uint32_t down_;  // ... per this many input samples
  std::size_t taps_;    // per phase
  // Phase p's taps, in the order of the input samples they weigh (oldest
  // first), at [p * taps_, (p + 1) * taps_).
  std::vector<float> table_;
  // Input not yet past the filter, the oldest first; starts with taps_ - 1
  // samples of silence.
  std::vector<float> history_;
  std::size_t next_;         // index in history_ of the next output's newest input
  std::uint32_t phase_;      // the next output's position between input samples
  std::uint64_t taken_ = 0;  // input samples so far
  std::uint64_t given_ = 0;  // output samples so far
};

}  // namespace merrowin::wake
