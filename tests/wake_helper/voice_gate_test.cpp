#include "voice_gate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace merrowin::wake {
namespace {

constexpr std::size_t kRate = 16000;
using Samples = std::vector<std::int16_t>;

// A room's steady noise at `level` of full scale, seeded so every run is the same.
Samples noise(double seconds, double level, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> gauss(0.0, level * 32767.0);
  Samples out(static_cast<std::size_t>(seconds * kRate));
  for (auto& sample : out) sample = static_cast<std::int16_t>(std::lround(gauss(random)));
  return out;
}

// A voiced sound: a 200 Hz tone at `level` over the room's noise.
Samples voice(double seconds, double level, unsigned seed) {
  auto out = noise(seconds, 0.003, seed);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::int16_t>(
        out[i] + std::lround(level * 32767.0 * std::sin(2 * M_PI * 200.0 * i / kRate)));
  }
  return out;
}

Samples zeros(double seconds) { return Samples(static_cast<std::size_t>(seconds * kRate), 0); }

Samples joined(std::initializer_list<Samples> parts) {
  Samples out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// What the decoder is handed: stretches, each opened and (unless the audio ends inside it)
// closed once, their pieces in order.
struct Heard {
  std::vector<Samples> stretches;
  bool open = false;

  std::size_t total() const {
    std::size_t n = 0;
    for (const auto& stretch : stretches) n += stretch.size();
    return n;
  }
};

Heard through(VoiceGate& gate, const Samples& audio, std::size_t block, Heard heard = {}) {
  std::vector<VoiceGate::Piece> pieces;
  for (std::size_t at = 0; at < audio.size(); at += block) {
    pieces.clear();
    gate.feed(audio.data() + at, std::min(block, audio.size() - at), pieces);
    for (const auto& piece : pieces) {
      EXPECT_NE(piece.opens, heard.open) << "a stretch opened twice, or went on unopened";
      if (piece.opens) heard.stretches.emplace_back();
      heard.stretches.back().insert(heard.stretches.back().end(), piece.samples.begin(),
                                    piece.samples.end());
      heard.open = !piece.closes;
    }
  }
  return heard;
}

// The stretch must be exactly the input from `from` seconds on, ending between `to` and three
// quarters of a second later: the smoothed level of a loud sound takes up to that long to fall
// back to the room's.
void expect_stretch(const Samples& stretch, const Samples& audio, double from, double to) {
  const double seconds = static_cast<double>(stretch.size()) / kRate;
  EXPECT_GE(seconds, to - from);
  EXPECT_LE(seconds, to - from + 0.75);
  const auto start = static_cast<std::size_t>(std::lround(from * kRate));
  ASSERT_LE(start + stretch.size(), audio.size());
  std::size_t same = 0;
  while (same < stretch.size() && stretch[same] == audio[start + same]) ++same;
  EXPECT_EQ(same, stretch.size()) << "not the input from " << from << " s: differs after "
                                  << static_cast<double>(same) / kRate << " s";
}

// The gate after listening to a room long enough to know it.
VoiceGate settled(double level, unsigned seed) {
  VoiceGate gate;
  through(gate, noise(40, level, seed), 480);
  return gate;
}

TEST(VoiceGate, AQuietRoomPassesNothingOnceTheRoomIsKnown) {
  for (const double level : {0.001, 0.003, 0.03}) {
    SCOPED_TRACE(level);
    VoiceGate gate = settled(level, 1);
    EXPECT_EQ(through(gate, noise(60, level, 2), 480).total(), 0u);
  }
}

TEST(VoiceGate, SoundPassesWithTheSecondBeforeItAndOneAndAHalfAfter) {
  const auto audio = joined({noise(3, 0.003, 4), voice(0.8, 0.1, 5), noise(4, 0.003, 6)});
  for (const std::size_t block :
       {std::size_t{160}, std::size_t{480}, std::size_t{333}, std::size_t{4096}}) {
    SCOPED_TRACE(block);
    VoiceGate gate = settled(0.003, 3);
    const Heard heard = through(gate, audio, block);
    ASSERT_EQ(heard.stretches.size(), 1u);
    EXPECT_FALSE(heard.open);
    expect_stretch(heard.stretches[0], audio, 2, 3.8 + 1.5);
  }
}

TEST(VoiceGate, PausesInsideSpeechAreKeptAndASoftStartIsNotLost) {
  struct Case {
    const char* what;
    double soft_level, pause, from;
  };
  // "okay ... Merrowin": a pause between the words, the first one loud enough to open the gate
  // by itself, or too soft to, but said within the second before the second word.
  for (const Case& c : {Case{"two words, a long pause", 0.03, 1.2, 1.0},
                        Case{"a soft first word", 0.004, 0.5, 2.0 + 0.4 + 0.5 - 1.0}}) {
    SCOPED_TRACE(c.what);
    VoiceGate gate = settled(0.003, 7);
    const auto audio =
        joined({noise(2, 0.003, 8), voice(0.4, c.soft_level, 9), noise(c.pause, 0.003, 10),
                voice(0.6, 0.2, 11), noise(3, 0.003, 12)});
    const Heard heard = through(gate, audio, 480);
    ASSERT_EQ(heard.stretches.size(), 1u);
    expect_stretch(heard.stretches[0], audio, c.from, 2.0 + 0.4 + c.pause + 0.6 + 1.5);
  }
}

TEST(VoiceGate, SoundsApartAreStretchesOfTheirOwn) {
  VoiceGate gate = settled(0.003, 13);
  const auto audio = joined({noise(2, 0.003, 14), voice(0.5, 0.1, 15), noise(5, 0.003, 16),
                             voice(0.5, 0.1, 17), noise(4, 0.003, 18)});
  const Heard heard = through(gate, audio, 480);
  ASSERT_EQ(heard.stretches.size(), 2u);
  EXPECT_FALSE(heard.open);
  expect_stretch(heard.stretches[0], audio, 1, 2.5 + 1.5);
  expect_stretch(heard.stretches[1], audio, 6.5, 8 + 1.5);
}

TEST(VoiceGate, ALouderRoomOpensTheGateOnlyUntilTheFloorCatchesUp) {
  VoiceGate gate = settled(0.003, 19);
  // A fan comes on, 10 dB louder: passed for a while, then closed again.
  const Heard heard = through(gate, noise(30, 0.0095, 20), 480);
  EXPECT_GT(heard.total(), 0u);
  EXPECT_LT(heard.total(), 20 * kRate);
  EXPECT_EQ(through(gate, noise(10, 0.0095, 21), 480).total(), 0u);
}

TEST(VoiceGate, ExactZerosAreDecodedAsTheyComeAndLeaveTheRoomBe) {
  // A muted or virtual input: all of it passes, in one stretch that stays open.
  VoiceGate muted;
  const auto silence = zeros(30);
  const Heard all = through(muted, silence, 480);
  ASSERT_EQ(all.stretches.size(), 1u);
  EXPECT_TRUE(all.open);
  EXPECT_EQ(all.stretches[0].size(), silence.size());

  // Zeros after a sound keep its stretch open; the room's noise after them closes it 1.5 s on,
  // and the room is still known: its noise does not open the gate again.
  VoiceGate gate = settled(0.003, 22);
  const auto audio =
      joined({noise(2, 0.003, 23), voice(0.5, 0.1, 24), zeros(3), noise(6, 0.003, 25)});
  const Heard heard = through(gate, audio, 480);
  ASSERT_EQ(heard.stretches.size(), 1u);
  EXPECT_FALSE(heard.open);
  expect_stretch(heard.stretches[0], audio, 1, 5.5 + 1.5);
}

}  // namespace
}  // namespace merrowin::wake
