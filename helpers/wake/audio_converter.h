#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "audio_input.h"
#include "polyphase_resampler.h"
#include "speech_analysis.h"

namespace merrowin::wake {

// Turns mono buffers of one format into another rate, keeping its filter
// state from buffer to buffer, so it serves a whole run of one input format:
// the usual rates through a polyphase table of their own, an unusual one
// through libsamplerate.
class AudioConverter {
 public:
  // Nothing when this pair of formats cannot be converted.
  static std::unique_ptr<AudioConverter> make(AudioFormat from, AudioFormat to);
  ~AudioConverter();
  AudioConverter(const AudioConverter&) = delete;
  AudioConverter& operator=(const AudioConverter&) = delete;

  const AudioFormat& input_format() const { return from_; }

  // Converts the whole of `input` into `output` (in the output format), up
  // to `capacity` frames; false on a conversion error. `last` ends the run:
  // what the filter still holds comes out too.
  bool convert(const AudioBuffer& input, PcmBuffer& output, std::uint32_t capacity,
               bool last = false);

 private:
  AudioConverter(AudioFormat from, AudioFormat to, std::unique_ptr<PolyphaseResampler> polyphase,
                 void* state);
  AudioFormat from_;
  AudioFormat to_;
  std::unique_ptr<PolyphaseResampler> polyphase_;
  void* state_;  // libsamplerate's, where there is no polyphase table
  std::vector<float> in_;
  std::vector<float> out_;
};

// The converter shared by one attempt's feed (audio thread) and restart hook
// (main thread): a holder takes its own reference under a short lock and
// converts outside it.
class ConverterSlot {
 public:
  std::shared_ptr<AudioConverter> get() const;
  void set(std::shared_ptr<AudioConverter> converter);
  void clear() { set(nullptr); }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<AudioConverter> converter_;
};

// Frames needed for `frames` input frames at `ratio` (output rate / input
// rate), with 16 to spare; nothing when no frame count can hold it.
std::optional<std::uint32_t> output_capacity(double ratio, std::uint32_t frames);

// Carries one tap buffer into the analyzer's stream: as it is when it is in
// the analyzer's format, else through the slot's converter, made anew when
// the slot is empty or holds one for another input format. A buffer that
// cannot be converted is dropped without a word.
void feed(const AudioBuffer& buffer, const AudioFormat& analyzer_format,
          const AnalyzerInputContinuation& input, ConverterSlot& converter);

}  // namespace merrowin::wake
