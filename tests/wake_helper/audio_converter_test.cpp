/*
 * Checks how feed() turns captured 16-bit buffers into the analyzer's 16 kHz mono input, and when
 * it keeps, replaces or drops the converter held in the slot. The tests push generated tones
 * through the continuation and look at the slot in between. Where the output matters they call
 * received() last, which ends the stream and collects what came through.
 */
#include "audio_converter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace merrowin::wake {
namespace {

const AudioFormat kAnalyzerFormat{16000, 1};

struct FeedTest : ::testing::Test {
  std::shared_ptr<AnalyzerInputStream> stream;
  std::optional<AnalyzerInputContinuation> continuation;
  ConverterSlot slot;

  FeedTest() {
    auto [s, c] = make_analyzer_input_stream();
    stream = s;
    // Stores a copy; the constructor's own one goes away on return, which leaves this as the
    // producer end that received() lets go.
    continuation.emplace(c);
  }
  // A 440 Hz tone at `rate`.
  static std::vector<std::int16_t> tone(double rate, std::size_t frames) {
    std::vector<std::int16_t> samples(frames);
    for (std::size_t i = 0; i < frames; ++i) {
      samples[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * i / rate));
    }
    return samples;
  }
  void feed_one(const std::vector<std::int16_t>& samples, double rate) {
    feed(AudioBuffer{samples.data(), samples.size(), rate}, kAnalyzerFormat, *continuation, slot);
  }
  // Call it once, after the last feed: feed_one() dereferences the optional that is emptied here.
  std::vector<AnalyzerInput> received() {
    continuation.reset();  // the last producer end: the stream finishes
    std::vector<AnalyzerInput> out;
    while (auto next = stream->next()) out.push_back(*next);
    return out;
  }
};

// The scaled count is rounded down before the 16 is added: 2048 / 3 is 682.67, giving 682 + 16 =
// 698. A ratio that is not a number, or one that asks for about 6.1 billion frames (3e6 * 2048),
// yields no capacity.
TEST(OutputCapacityTest, FollowsTheRatioWithSixteenToSpare) {
  EXPECT_EQ(output_capacity(16000.0 / 48000.0, 2048), 698u);
  EXPECT_EQ(output_capacity(16000.0 / 44100.0, 2048), 759u);
  EXPECT_EQ(output_capacity(1.0, 2048), 2064u);
  EXPECT_EQ(output_capacity(1.0 / 3.0, 0), 16u);
  EXPECT_EQ(output_capacity(std::nan(""), 2048), std::nullopt);
  EXPECT_EQ(output_capacity(3e6, 2048), std::nullopt);
}

TEST_F(FeedTest, TheAnalyzerFormatPassesUnconvertedAndKeepsTheConverter) {
  const auto high = tone(48000, 2048);
  feed_one(high, 48000);
  const auto converter = slot.get();
  ASSERT_TRUE(converter);
  const auto same = tone(16000, 2048);
  feed_one(same, 16000);
  EXPECT_EQ(slot.get(), converter);
  const auto out = received();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1]->samples, same);
}

TEST_F(FeedTest, OneConverterServesARunOfOneFormat) {
  for (int i = 0; i < 8; ++i) feed_one(tone(48000, 2048), 48000);
  const auto first = slot.get();
  std::size_t frames = 0;
  for (const auto& buffer : received()) {
    EXPECT_EQ(buffer->format, kAnalyzerFormat);
    EXPECT_LE(buffer->frame_length(), 698u);
    frames += buffer->frame_length();
  }
  // The filter holds back a little at the start and nothing is lost after.
  EXPECT_GT(frames, 8 * 682 - 200);
  // The exact total is 8 * 2048 / 3, about 5461 frames; the bounds accept 5257 to 5464.
  EXPECT_LE(frames, 8 * 683);
  EXPECT_EQ(first->input_format(), (AudioFormat{48000, 1}));
}

TEST_F(FeedTest, AnotherFormatOrAnEmptiedSlotGetsANewConverter) {
  feed_one(tone(48000, 2048), 48000);
  const auto first = slot.get();
  feed_one(tone(44100, 2048), 44100);
  const auto second = slot.get();
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->input_format(), (AudioFormat{44100, 1}));
  slot.clear();  // what the restart hook does
  feed_one(tone(44100, 2048), 44100);
  ASSERT_TRUE(slot.get());
  EXPECT_NE(slot.get(), second);
}

TEST_F(FeedTest, ABufferNoConverterCanTakeIsDroppedAndEmptiesTheSlot) {
  feed_one(tone(48000, 2048), 48000);
  ASSERT_TRUE(slot.get());
  // No resampler covers a ratio past 256.
  feed(AudioBuffer{tone(8, 64).data(), 64, 8}, kAnalyzerFormat, *continuation, slot);
  // Going from 8 Hz to 16000 Hz is a ratio of 2000. The failure also removes the 48 kHz converter
  // that was working before.
  EXPECT_EQ(slot.get(), nullptr);
  EXPECT_EQ(received().size(), 1u);
}

}  // namespace
}  // namespace merrowin::wake
