#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace merrowin::wake {

// Decides which 16 kHz audio the spotter decodes. Scoring every 10 ms frame
// is nearly all the helper's work, and a room where nobody speaks holds no
// phrase: the gate passes only sound that stands out of the room's own
// noise, with the second before it (a phrase's first sound is often its
// quietest) and a second and a half after the last such sound, so that
// pauses inside a phrase and the frames the spotter needs after it are kept.
// The room's level is followed continuously: it falls at once to a quieter
// room and rises slowly, so speech does not become the new floor.
//
// Each such stretch is decoded as an utterance of its own, as the spotter
// would hear a phrase with quiet around it: what it heard before the gap
// does not carry into the next stretch.
class VoiceGate {
 public:
  static constexpr std::size_t kFrameSamples = 160;  // 10 ms at 16 kHz
  static constexpr double kFramesPerSecond = 100;
  static constexpr std::size_t kBeforeFrames = 100;  // 1 s
  static constexpr std::size_t kAfterFrames = 150;   // 1.5 s
  static constexpr double kOpenAboveFloorDb = 6.0;
  static constexpr double kFloorRiseDbPerSecond = 1.0;
  static constexpr double kLowestFloorDbfs = -60.0;

  // A run of passed audio: the start of a stretch, its middle or its end.
  struct Piece {
    bool opens = false;   // a stretch starts with these samples
    bool closes = false;  // and ends after them
    std::vector<std::int16_t> samples;
  };

  // Appends to `pieces` what of `samples` is to be decoded, with any frames
  // held back that now precede sound. Part of a frame waits for the rest.
  void feed(const std::int16_t* samples, std::size_t count, std::vector<Piece>& pieces);

 private:
  void frame(const std::int16_t* samples, std::vector<Piece>& pieces);

  std::vector<std::int16_t> partial_;
  std::deque<std::int16_t> before_;  // at most kBeforeFrames frames
  double floor_ = 0;                 // mean square of the room's noise; 0 until the first frame
  double smooth_ = 0;                // mean square, smoothed over about a tenth of a second
  std::size_t open_frames_left_ = 0;
};

}  // namespace merrowin::wake
