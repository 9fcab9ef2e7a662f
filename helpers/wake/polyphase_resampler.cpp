#include "polyphase_resampler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace merrowin::wake {
namespace {

// The filter, in terms of the lower of the two rates: its cutoff (-6 dB)
// lies at 0.453 of that rate (7.25 kHz at 16 kHz) and it falls from pass to
// stop over 0.156 of it (6 to 8.5 kHz), by kAttenuationDb.
constexpr double kCutoff = 0.453;
constexpr double kTransition = 0.156;
constexpr double kAttenuationDb = 80.0;
// Larger ratios (an odd rate such as 44,056 Hz) would need a table of
// hundreds of thousands of taps.
constexpr std::uint32_t kMostPhases = 1024;

double sinc(double x) { return x == 0.0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x); }

}  // namespace

std::unique_ptr<PolyphaseResampler> PolyphaseResampler::make(std::uint32_t from_rate,
                                                             std::uint32_t to_rate) {
  if (from_rate == 0 || to_rate == 0) return nullptr;
  const std::uint32_t common = std::gcd(from_rate, to_rate);
  const std::uint32_t up = to_rate / common;
  if (up > kMostPhases) return nullptr;
  return std::unique_ptr<PolyphaseResampler>(
      new PolyphaseResampler(from_rate, up, from_rate / common));
}

PolyphaseResampler::PolyphaseResampler(std::uint32_t from_rate, std::uint32_t up,
                                       std::uint32_t down)
    : up_(up), down_(down) {
  // The prototype filter runs at the input rate times `up` (Kaiser's design).
  const double filter_rate = static_cast<double>(from_rate) * up;
  const double lower =
      std::min(static_cast<double>(from_rate), static_cast<double>(from_rate) * up / down);
  const double cutoff = kCutoff * lower / filter_rate;  // cycles per filter sample
  const double transition = kTransition * lower / filter_rate;
  const double beta = 0.1102 * (kAttenuationDb - 8.7);
  const auto length = static_cast<std::size_t>(
      std::ceil((kAttenuationDb - 8.0) / (2.285 * 2.0 * M_PI * transition)) + 1);
  taps_ = (length + up - 1) / up;
  // An odd length centres the filter on an input sample, where it runs at
  // the input rate (up = 1); an even one would lag half a sample.
  if (taps_ % 2 == 0) ++taps_;
  const std::size_t total = taps_ * up;
  const double middle = (static_cast<double>(total) - 1.0) / 2.0;
  const double window_norm = std::cyl_bessel_i(0.0, beta);
  std::vector<double> prototype(total);
  for (std::size_t n = 0; n < total; ++n) {
    const double x = static_cast<double>(n) - middle;
    const double r = x / (middle + 1.0);
    const double window = std::cyl_bessel_i(0.0, beta * std::sqrt(std::max(0.0, 1.0 - r * r)));
    prototype[n] = 2.0 * cutoff * sinc(2.0 * cutoff * x) * window / window_norm;
  }
  // Output n, at n * down / up input samples, is phase p = n * down % up:
  // the sum over k of prototype[p + k * up] * input[i - k]. Each phase is
  // scaled to a gain of exactly one, so a steady level stays steady.
  table_.resize(total);
  for (std::uint32_t p = 0; p < up; ++p) {
    double sum = 0.0;
    for (std::size_t k = 0; k < taps_; ++k) sum += prototype[p + k * up];
    for (std::size_t k = 0; k < taps_; ++k) {
      table_[p * taps_ + (taps_ - 1 - k)] = static_cast<float>(prototype[p + k * up] / sum);
    }
  }
  history_.assign(taps_ - 1, 0.0f);
  // Output n is centred on input n * down / up: its filter reaches half its
  // length past it, which the stream holds back until it has come.
  const std::size_t centre = (total - 1) / 2;
  next_ = taps_ - 1 + centre / up;
  phase_ = static_cast<std::uint32_t>(centre % up);
}

void PolyphaseResampler::convert(const std::int16_t* samples, std::size_t count,
                                 std::vector<std::int16_t>& out, bool last) {
  out.clear();
  history_.insert(history_.end(), samples, samples + count);
  taken_ += count;
  std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
  if (last) {
    // Silence after the end lets the filter give out the last outputs; as
    // many come out in all as the input's length at the output rate.
    history_.insert(history_.end(), taps_, 0.0f);
    limit = (taken_ * up_ + down_ / 2) / down_;
  }
  while (next_ < history_.size() && given_ < limit) {
    const float* weights = table_.data() + static_cast<std::size_t>(phase_) * taps_;
    const float* input = history_.data() + (next_ + 1 - taps_);
    // Four sums side by side: the compiler keeps a single one strictly in
    // order, a quarter of the speed.
    float sums[4] = {0, 0, 0, 0};
    std::size_t k = 0;
    for (; k + 4 <= taps_; k += 4) {
      for (std::size_t j = 0; j < 4; ++j) sums[j] += weights[k + j] * input[k + j];
    }
    for (; k < taps_; ++k) sums[0] += weights[k] * input[k];
    const float value = std::round((sums[0] + sums[1]) + (sums[2] + sums[3]));
    out.push_back(static_cast<std::int16_t>(std::clamp(value, -32768.0f, 32767.0f)));
    ++given_;
    phase_ += down_;
    next_ += phase_ / up_;
    phase_ %= up_;
  }
  // Keep only what the next outputs still weigh.
  const std::size_t oldest_needed = next_ + 1 - taps_;
  const std::size_t dropped = std::min(oldest_needed, history_.size());
  history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(dropped));
  next_ -= dropped;
}

}  // namespace merrowin::wake
