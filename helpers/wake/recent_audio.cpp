/*
 * Keeps a sliding window of captured samples at the input's own rate and turns it into text only
 * on request, so the steady work for each buffer is a copy and a trim. One mutex covers the
 * samples together with their rate, since add and take_base64 may run on different threads.
 */
#include "recent_audio.h"

#include <cmath>
#include <vector>

#include "audio_converter.h"

namespace merrowin::wake {

void RecentAudio::add(const AudioBuffer& buffer) {
  // Written as a negation so that a rate that is not a number is refused too.
  if (buffer.samples == nullptr || buffer.frames == 0 || !(buffer.sample_rate > 0)) return;
  const auto capacity = static_cast<std::size_t>(std::ceil(kKeptSeconds * buffer.sample_rate));
  std::lock_guard lock(mutex_);
  if (buffer.sample_rate != rate_) {
    samples_.clear();
    rate_ = buffer.sample_rate;
  }
  samples_.insert(samples_.end(), buffer.samples, buffer.samples + buffer.frames);
  // The oldest samples go first. At 48 kHz the window holds 2.5 * 48000 = 120000 samples; a longer
  // single buffer keeps just its end.
  if (samples_.size() > capacity) {
    samples_.erase(samples_.begin(),
                   samples_.begin() + static_cast<std::ptrdiff_t>(samples_.size() - capacity));
  }
}

std::string RecentAudio::take_base64() {
  std::vector<std::int16_t> kept;
  double rate = 0;
  {
    // Only the copy is made under the lock, so add doesn't wait for the conversion. The window
    // isn't emptied: a second call returns the same audio if nothing was added.
    std::lock_guard lock(mutex_);
    kept.assign(samples_.begin(), samples_.end());
    rate = rate_;
  }
  if (kept.empty()) return {};
  PcmBuffer sent;
  if (rate == kSentRate) {
    sent.samples = std::move(kept);
  } else {
    auto converter = AudioConverter::make(AudioFormat{rate, 1}, AudioFormat{kSentRate, 1});
    if (!converter) return {};
    const AudioBuffer whole{kept.data(), kept.size(), rate};
    // Room for the output plus 64 samples to spare: 120000 samples at 48 kHz give 40000 + 64.
    const auto capacity =
        static_cast<std::uint32_t>(std::ceil(static_cast<double>(kept.size()) * kSentRate / rate)) +
        64;
    // One conversion of the whole: its end is the newest audio, which the
    // filter must not keep back.
    if (!converter->convert(whole, sent, capacity, true)) return {};
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(sent.samples.size() * 2);
  for (const std::int16_t sample : sent.samples) {
    // The unsigned cast keeps the bit pattern: -2 becomes 0xfffe and is sent as fe, ff.
    const auto bits = static_cast<std::uint16_t>(sample);
    bytes.push_back(static_cast<std::uint8_t>(bits & 0xff));
    bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
  }
  return base64_text(bytes.data(), bytes.size());
}

std::string base64_text(const std::uint8_t* data, std::size_t size) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  for (std::size_t i = 0; i < size; i += 3) {
    // Three bytes make 24 bits, read as four groups of six; missing bytes count as zero and their
    // characters become '='. The two bytes of "Ma" give 19, 22 and 4, hence "TWE=".
    const std::uint32_t group = (std::uint32_t{data[i]} << 16) |
                                (i + 1 < size ? std::uint32_t{data[i + 1]} << 8 : 0) |
                                (i + 2 < size ? std::uint32_t{data[i + 2]} : 0);
    out.push_back(kAlphabet[(group >> 18) & 63]);
    out.push_back(kAlphabet[(group >> 12) & 63]);
    out.push_back(i + 1 < size ? kAlphabet[(group >> 6) & 63] : '=');
    out.push_back(i + 2 < size ? kAlphabet[group & 63] : '=');
  }
  return out;
}

}  // namespace merrowin::wake
