/*
 * Brings captured audio into the analyzer's format and passes it on to its input stream. feed()
 * yields a matching buffer as a copy; otherwise it takes the converter from the slot, replaces it
 * if the input format has changed, and sizes the output with output_capacity(). A converter works
 * through either a polyphase table or libsamplerate, chosen once in make(). Both keep filter
 * state, so buffers must arrive in order and one converter must not run on two threads at once.
 */
#include "audio_converter.h"

#include <samplerate.h>

#include <cmath>
#include <limits>
#include <utility>

namespace merrowin::wake {
namespace {

// Room for frames the filter held back earlier and releases with a later buffer, beyond what the
// ratio alone gives.
constexpr std::uint32_t kSpareFrames = 16;

// The state is a void pointer in the class, so the header needn't include samplerate.h.
SRC_STATE* resampler(void* state) { return static_cast<SRC_STATE*>(state); }

}  // namespace

std::unique_ptr<AudioConverter> AudioConverter::make(AudioFormat from, AudioFormat to) {
  if (from.channels != 1 || to.channels != 1) return nullptr;
  // Written as a negated comparison so that NaN is rejected along with zero and negative rates.
  if (!(from.sample_rate > 0) || !(to.sample_rate > 0)) return nullptr;
  const double ratio = to.sample_rate / from.sample_rate;
  if (src_is_valid_ratio(ratio) == 0) return nullptr;
  // The polyphase table takes integer rates. A rate such as 44100.5 would be changed by the cast,
  // so it goes to libsamplerate instead.
  const auto whole = [](double rate) {
    return rate == std::floor(rate) && rate <= std::numeric_limits<std::uint32_t>::max();
  };
  if (whole(from.sample_rate) && whole(to.sample_rate)) {
    if (auto polyphase = PolyphaseResampler::make(static_cast<std::uint32_t>(from.sample_rate),
                                                  static_cast<std::uint32_t>(to.sample_rate))) {
      return std::unique_ptr<AudioConverter>(
          new AudioConverter(from, to, std::move(polyphase), nullptr));
    }
  }
  int error = 0;
  // The fastest of its filters: the spotter hears no difference, and it
  // costs a fraction of the better ones.
  SRC_STATE* state = src_new(SRC_SINC_FASTEST, 1, &error);
  if (state == nullptr) return nullptr;
  return std::unique_ptr<AudioConverter>(new AudioConverter(from, to, nullptr, state));
}

AudioConverter::AudioConverter(AudioFormat from, AudioFormat to,
                               std::unique_ptr<PolyphaseResampler> polyphase, void* state)
    : from_(from), to_(to), polyphase_(std::move(polyphase)), state_(state) {}

AudioConverter::~AudioConverter() {
  if (state_ != nullptr) src_delete(resampler(state_));
}

bool AudioConverter::convert(const AudioBuffer& input, PcmBuffer& output, std::uint32_t capacity,
                             bool last) {
  output.format = to_;
  output.samples.clear();
  if (polyphase_) {
    polyphase_->convert(input.samples, input.frames, output.samples, last);
    // On this path `capacity` is checked only after the conversion: a longer result returns false,
    // but the samples are already in `output` and the filter has moved on.
    return output.samples.size() <= capacity;
  }
  in_.resize(input.frames);
  src_short_to_float_array(input.samples, in_.data(), static_cast<int>(input.frames));
  out_.resize(capacity);
  SRC_DATA data{};
  data.data_in = in_.data();
  data.input_frames = static_cast<long>(in_.size());
  data.data_out = out_.data();
  data.output_frames = static_cast<long>(out_.size());
  data.src_ratio = to_.sample_rate / from_.sample_rate;
  data.end_of_input = last ? 1 : 0;
  // The resampler may hold some input back for its filter; it gives it out
  // with the next buffer (or now, when this is the last), so one pass over
  // the whole input is enough.
  if (src_process(resampler(state_), &data) != 0) return false;
  // Shrinks to the frames really produced, which may be fewer than the capacity and even none.
  output.samples.resize(static_cast<std::size_t>(data.output_frames_gen));
  src_float_to_short_array(out_.data(), output.samples.data(),
                           static_cast<int>(output.samples.size()));
  return true;
}

// Returns a reference of its own, so a converter in use survives being replaced in the slot.
std::shared_ptr<AudioConverter> ConverterSlot::get() const {
  std::lock_guard lock(mutex_);
  return converter_;
}

void ConverterSlot::set(std::shared_ptr<AudioConverter> converter) {
  std::lock_guard lock(mutex_);
  converter_.swap(converter);
  // The old converter goes when `converter` leaves this scope: after the
  // lock, should a running feed still hold it.
}

// For example, 48000 to 16000 Hz with 1024 frames: 341.33 is cut to 341, and the 16 spare frames
// make 357.
std::optional<std::uint32_t> output_capacity(double ratio, std::uint32_t frames) {
  const double product = ratio * static_cast<double>(frames);
  constexpr double kLimit = 4294967296.0;  // 2^32
  if (!std::isfinite(product) || product <= -1.0 || product >= kLimit) return std::nullopt;
  const auto whole = static_cast<std::uint64_t>(product < 0 ? 0 : product);
  const std::uint64_t capacity = whole + kSpareFrames;
  // A product just below 2^32 passes the first check but can exceed 32 bits once the spare frames
  // are added.
  if (capacity > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(capacity);
}

void feed(const AudioBuffer& buffer, const AudioFormat& analyzer_format,
          const AnalyzerInputContinuation& input, ConverterSlot& slot) {
  const AudioFormat source_format = format_of(buffer);
  if (source_format == analyzer_format) {
    // Copied all the same: the tap's buffer is only lent for this call.
    input.yield(std::make_shared<const PcmBuffer>(
        PcmBuffer{analyzer_format,
                  std::vector<std::int16_t>(buffer.samples, buffer.samples + buffer.frames)}));
    return;
  }
  std::shared_ptr<AudioConverter> converter = slot.get();
  // A converter's filter state and ratio belong to one input format, so a change of format needs a
  // new one.
  if (!converter || !(converter->input_format() == source_format)) {
    converter = AudioConverter::make(source_format, analyzer_format);
    // Stored even when make() returned nothing. The slot is then empty, and the next buffer tries
    // again.
    slot.set(converter);
  }
  if (!converter) return;
  const auto capacity = output_capacity(analyzer_format.sample_rate / source_format.sample_rate,
                                        static_cast<std::uint32_t>(buffer.frames));
  if (!capacity) return;
  auto output = std::make_shared<PcmBuffer>();
  if (!converter->convert(buffer, *output, *capacity)) return;
  // A short buffer can vanish wholly into the filter. It isn't lost, as its frames come out with
  // later ones, so there is just nothing to yield yet.
  if (output->frame_length() == 0) return;
  input.yield(std::move(output));
}

}  // namespace merrowin::wake
