#include "polyphase_resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace merrowin::wake {
namespace {

constexpr std::uint32_t kOut = 16000;
using Samples = std::vector<std::int16_t>;

Samples tone(std::uint32_t rate, double hz, double level, double seconds) {
  Samples out(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::int16_t>(
        std::lround(level * 32767.0 * std::sin(2 * M_PI * hz * i / rate)));
  }
  return out;
}

Samples convert_in_blocks(PolyphaseResampler& resampler, const Samples& input, std::size_t block) {
  Samples all, part;
  for (std::size_t at = 0; at < input.size(); at += block) {
    const std::size_t count = std::min(block, input.size() - at);
    resampler.convert(input.data() + at, count, part);
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// Amplitude of `hz` in `samples` (at kOut), by correlation with a sine and a
// cosine over whole periods after the filter's start.
double amplitude_of(const Samples& samples, double hz) {
  const std::size_t skip = kOut / 10;
  double s = 0, c = 0;
  const std::size_t n = samples.size() - skip;
  for (std::size_t i = skip; i < samples.size(); ++i) {
    s += samples[i] * std::sin(2 * M_PI * hz * i / kOut);
    c += samples[i] * std::cos(2 * M_PI * hz * i / kOut);
  }
  return 2.0 * std::hypot(s, c) / static_cast<double>(n) / 32767.0;
}

double rms_after_start(const Samples& samples) {
  const std::size_t skip = kOut / 10;
  double sum = 0;
  for (std::size_t i = skip; i < samples.size(); ++i) sum += double(samples[i]) * samples[i];
  return std::sqrt(sum / static_cast<double>(samples.size() - skip)) / 32767.0;
}

const std::uint32_t kMicrophoneRates[] = {8000, 22050, 24000, 32000, 44100, 48000, 96000};

TEST(PolyphaseResampler, KeepsSpeechAtItsLevelAndPitchAtEveryUsualRate) {
  for (const std::uint32_t rate : kMicrophoneRates) {
    for (const double hz : {200.0, 1000.0, 3000.0}) {
      SCOPED_TRACE(testing::Message() << rate << " Hz input, " << hz << " Hz tone");
      auto resampler = PolyphaseResampler::make(rate, kOut);
      ASSERT_NE(resampler, nullptr);
      const Samples input = tone(rate, hz, 0.5, 2.0);
      Samples out;
      resampler->convert(input.data(), input.size(), out);
      // The stream keeps back the filter's last half, a millisecond or two.
      EXPECT_LE(out.size(), 2u * kOut);
      EXPECT_GE(out.size(), 2u * kOut - 40);
      EXPECT_NEAR(amplitude_of(out, hz), 0.5, 0.5 * 0.01);
      // Nothing else: what is left after the tone is the rounding's noise.
      EXPECT_LT(rms_after_start(out), 0.5 / std::sqrt(2.0) * 1.01);
    }
  }
}

TEST(PolyphaseResampler, KeepsWhatLiesAboveTheOutputsNyquistRateOut) {
  // A whistle at 12 kHz would fold back to 4 kHz, in the middle of speech.
  for (const std::uint32_t rate : {32000u, 44100u, 48000u, 96000u}) {
    SCOPED_TRACE(testing::Message() << rate << " Hz input");
    auto resampler = PolyphaseResampler::make(rate, kOut);
    ASSERT_NE(resampler, nullptr);
    const Samples input = tone(rate, 12000.0, 0.5, 1.0);
    Samples out;
    resampler->convert(input.data(), input.size(), out);
    EXPECT_LT(rms_after_start(out), 0.5 * 1e-3);  // -60 dB
  }
}

TEST(PolyphaseResampler, GivesTheSameStreamWhateverItsBlocks) {
  for (const std::uint32_t rate : {44100u, 48000u}) {
    auto whole = PolyphaseResampler::make(rate, kOut);
    const Samples input = tone(rate, 440.0, 0.3, 1.0);
    Samples expected;
    whole->convert(input.data(), input.size(), expected);
    for (const std::size_t block :
         {std::size_t{1}, std::size_t{7}, std::size_t{441}, std::size_t{2048}, std::size_t{4096}}) {
      SCOPED_TRACE(testing::Message() << rate << " Hz in blocks of " << block);
      auto resampler = PolyphaseResampler::make(rate, kOut);
      EXPECT_EQ(convert_in_blocks(*resampler, input, block), expected);
    }
  }
}

TEST(PolyphaseResampler, KeepsTimeAndGivesTheWholeStreamWhenItEnds) {
  // A recording converted at once: its end is the newest sound and must
  // come out too, where the input has it.
  for (const std::uint32_t rate : {44100u, 48000u, 96000u}) {
    SCOPED_TRACE(testing::Message() << rate << " Hz input");
    const Samples input = tone(rate, 500.0, 0.5, 0.25);
    const Samples expected = tone(kOut, 500.0, 0.5, 0.25);
    auto resampler = PolyphaseResampler::make(rate, kOut);
    Samples out;
    resampler->convert(input.data(), input.size(), out, true);
    ASSERT_EQ(out.size(), expected.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      // A sample late would be 20% out; the abrupt start rings by about 2%.
      ASSERT_NEAR(out[i], expected[i], 0.5 * 32767 * 0.03) << "sample " << i;
    }
  }
}

TEST(PolyphaseResampler, StaysWithinRangeOnFullScaleInput) {
  // A square wave at full scale rings past it after filtering.
  Samples input(48000);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = (i / 60) % 2 ? 32767 : -32768;
  auto resampler = PolyphaseResampler::make(48000, kOut);
  Samples out;
  resampler->convert(input.data(), input.size(), out);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(*std::max_element(out.begin(), out.end()), 32767);
  EXPECT_EQ(*std::min_element(out.begin(), out.end()), -32768);
}

TEST(PolyphaseResampler, LeavesUnusualRatesToAnotherConverter) {
  EXPECT_EQ(PolyphaseResampler::make(44057, kOut), nullptr);
  EXPECT_EQ(PolyphaseResampler::make(0, kOut), nullptr);
  EXPECT_EQ(PolyphaseResampler::make(48000, 0), nullptr);
}

}  // namespace
}  // namespace merrowin::wake
