/*
 * Pushes sample buffers through a RecentAudio, takes the result as base64 text and decodes it
 * back, so the checks run on real sample values, counts and loudness. The tests cover the length
 * of the kept window, the conversion to 16 kHz, a change of rate and the very end of the audio.
 * The last test joins an AudioEngine to a WakeMatcher and reads the samples out of the printed
 * wake line.
 */
#include "recent_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio_engine.h"
#include "fakes.h"
#include "wake_matcher.h"

namespace merrowin::wake {
namespace {

// Collects six bits per character and emits a byte whenever eight are ready. For "Zg==", 'Z' is 25
// and 'g' is 32, so group is 25 * 64 + 32 = 1632 with 12 bits held; shifting right by 4 gives 102,
// the letter f. Expects only alphabet characters before the first '='.
std::vector<std::int16_t> decoded_samples(const std::string& text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> bytes;
  std::uint32_t group = 0;
  int bits = 0;
  for (const char c : text) {
    if (c == '=') break;
    group = (group << 6) | static_cast<std::uint32_t>(alphabet.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // group is not cleared between bytes: older bits stay above the wanted eight, so the mask
      // has to cut them off.
      bytes.push_back(static_cast<std::uint8_t>((group >> bits) & 0xff));
    }
  }
  std::vector<std::int16_t> samples;
  // Pairs bytes low one first, so fe ff becomes 0xfffe, which is -2 as a signed sample. An odd
  // byte at the end is dropped.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    samples.push_back(static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  return samples;
}

// Hands the samples over in blocks as a capture would; 480 frames last 30 ms at 16 kHz and 10 ms
// at 48 kHz. The last block may be shorter.
void feed(RecentAudio& recent, const std::vector<std::int16_t>& samples, double rate,
          std::size_t block = 480) {
  for (std::size_t at = 0; at < samples.size(); at += block) {
    const std::size_t frames = std::min(block, samples.size() - at);
    recent.add(AudioBuffer{samples.data() + at, frames, rate});
  }
}

TEST(Base64Text, EncodesWithPadding) {
  // The last case gives its length explicitly because a plain C string would end at the zero byte.
  // Its output also exercises the '/' of the alphabet.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(base64_text(reinterpret_cast<const std::uint8_t*>(in.data()), in.size()), want) << in;
  }
}

TEST(RecentAudio, KeepsTheNewestTwoAndAHalfSecondsAsLittleEndianSamples) {
  RecentAudio recent;
  EXPECT_EQ(recent.take_base64(), "");
  std::vector<std::int16_t> ramp(3 * 16000);
  for (std::size_t i = 0; i < ramp.size(); ++i) {
    // The ramp climbs from -32768 to 15231 without repeating a value, so the first and last kept
    // samples pin down the window: the first must be ramp[8000], which is -24768.
    ramp[i] = static_cast<std::int16_t>(static_cast<int>(i % 65536) - 32768);
  }
  feed(recent, ramp, 16000);
  const auto kept = decoded_samples(recent.take_base64());
  ASSERT_EQ(kept.size(), 40000u);
  EXPECT_EQ(kept.front(), ramp[ramp.size() - 40000]);
  EXPECT_EQ(kept.back(), ramp.back());
  // Taking leaves the audio in place for the next wake.
  EXPECT_EQ(decoded_samples(recent.take_base64()).size(), 40000u);
}

TEST(RecentAudio, SendsOtherRatesAt16kHzAndStartsAfreshWhenTheRateChanges) {
  RecentAudio recent;
  std::vector<std::int16_t> tone(3 * 48000);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<std::int16_t>(10000 * std::sin(2 * M_PI * 440 * i / 48000.0));
  }
  feed(recent, tone, 48000);
  const auto sent = decoded_samples(recent.take_base64());
  EXPECT_NEAR(static_cast<double>(sent.size()), 40000, 200);
  double energy = 0;
  for (const auto s : sent) energy += static_cast<double>(s) * s;
  // A sine of amplitude 10000 has a root mean square of about 7071, so a conversion that lost or
  // rescaled the tone would miss this range.
  EXPECT_NEAR(std::sqrt(energy / sent.size()), 10000 / std::sqrt(2.0), 800);

  // Exact equality shows both that nothing of the 48 kHz tone remains and that 16 kHz samples pass
  // through unaltered.
  feed(recent, std::vector<std::int16_t>(1600, 7), 16000);
  EXPECT_EQ(decoded_samples(recent.take_base64()), std::vector<std::int16_t>(1600, 7));
}

TEST(RecentAudio, TheNewestMomentIsSentWholeAtAnotherRate) {
  // The phrase's last syllable is the newest audio: the conversion must not keep any of it back
  // in its filter.
  RecentAudio recent;
  std::vector<std::int16_t> heard(2 * 48000, 0);
  for (std::size_t i = heard.size() - 1440; i < heard.size(); ++i) {  // the last 30 ms
    heard[i] = static_cast<std::int16_t>(10000 * std::sin(2 * M_PI * 440 * i / 48000.0));
  }
  feed(recent, heard, 48000);
  const auto sent = decoded_samples(recent.take_base64());
  EXPECT_NEAR(static_cast<double>(sent.size()), 32000, 2);
  ASSERT_GE(sent.size(), 160u);
  double energy = 0;
  for (std::size_t i = sent.size() - 160; i < sent.size(); ++i) {  // its last 10 ms
    energy += static_cast<double>(sent[i]) * sent[i];
  }
  EXPECT_NEAR(std::sqrt(energy / 160), 10000 / std::sqrt(2.0), 1000);
}

TEST(RecentAudio, TheWakeLineCarriesWhatTheCaptureHeard) {
  testing::SteadyInput input;
  testing::CapturedLines out;
  testing::ManualScheduler main;
  AudioEngine engine{input, main, out, testing::throw_exit};
  double clock = 1000;
  WakeMatcher matcher{out, [&clock] { return clock; }, false};
  // No audio source is set yet, so this wake prints the bare word. It also starts the quiet period
  // that the clock must pass below.
  EXPECT_TRUE(matcher.fire_wake_if_due());
  matcher.set_recent_audio([&engine] { return engine.recent_audio().take_base64(); });
  engine.start_audio(false);
  const std::vector<std::int16_t> heard(800, -2);
  input.tap(AudioBuffer{heard.data(), heard.size(), 16000});
  // Four seconds is beyond the three seconds for which a further wake is held back.
  clock += 4;
  EXPECT_TRUE(matcher.fire_wake_if_due());
  ASSERT_EQ(out.lines.size(), 3u);
  EXPECT_EQ(out.lines[0], "WAKE");
  EXPECT_EQ(out.lines[1].rfind("ENGINE sampleRate=", 0), 0u);
  ASSERT_EQ(out.lines[2].rfind("WAKE ", 0), 0u);
  EXPECT_EQ(decoded_samples(out.lines[2].substr(5)), heard);
}

}  // namespace
}  // namespace merrowin::wake
