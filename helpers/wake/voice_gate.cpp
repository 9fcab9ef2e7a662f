#include "voice_gate.h"

#include <algorithm>
#include <cmath>

namespace merrowin::wake {
namespace {

double from_db(double db) { return std::pow(10.0, db / 10.0); }

constexpr double kFullScale = 32768.0;
constexpr double kSmoothing = 0.1;  // weight of each new frame

}  // namespace

void VoiceGate::feed(const std::int16_t* samples, std::size_t count, std::vector<Piece>& pieces) {
  std::size_t at = 0;
  if (!partial_.empty()) {
    const std::size_t take = std::min(count, kFrameSamples - partial_.size());
    partial_.insert(partial_.end(), samples, samples + take);
    at = take;
    if (partial_.size() < kFrameSamples) return;
    frame(partial_.data(), pieces);
    partial_.clear();
  }
  for (; at + kFrameSamples <= count; at += kFrameSamples) frame(samples + at, pieces);
  partial_.insert(partial_.end(), samples + at, samples + count);
}

void VoiceGate::frame(const std::int16_t* samples, std::vector<Piece>& pieces) {
  double sum = 0;
  for (std::size_t i = 0; i < kFrameSamples; ++i) {
    sum += static_cast<double>(samples[i]) * samples[i];
  }
  const double energy = sum / kFrameSamples;
  static const double lowest = from_db(kLowestFloorDbfs) * kFullScale * kFullScale;
  static const double rise = from_db(kFloorRiseDbPerSecond / kFramesPerSecond);
  static const double open_ratio = from_db(kOpenAboveFloorDb);

  bool sound = true;
  // Exact zeros come from a muted or virtual input, never from a microphone
  // in a room: they are decoded as they come, since the spotter closes on a
  // phrase only in the frames after it, and they leave the room's level be.
  if (sum > 0) {
    // Smoothed over about a tenth of a second, so that the flicker of steady
    // noise and single clicks do not open the gate.
    smooth_ = smooth_ == 0 ? energy : (1 - kSmoothing) * smooth_ + kSmoothing * energy;
    // Starting from the lowest floor, a room's noise opens the gate until the
    // floor has risen to it: a phrase said as listening starts is not lost.
    if (floor_ == 0) floor_ = lowest;
    floor_ = std::max(lowest, smooth_ < floor_ ? smooth_ : floor_ * rise);
    sound = smooth_ > floor_ * open_ratio;
  }
  if (sound) {
    if (open_frames_left_ == 0) {
      pieces.push_back(Piece{true, false, {before_.begin(), before_.end()}});
      before_.clear();
    }
    open_frames_left_ = kAfterFrames;
  }
  if (open_frames_left_ > 0) {
    if (pieces.empty() || pieces.back().closes) pieces.emplace_back();
    Piece& piece = pieces.back();
    piece.samples.insert(piece.samples.end(), samples, samples + kFrameSamples);
    piece.closes = --open_frames_left_ == 0;
    return;
  }
  before_.insert(before_.end(), samples, samples + kFrameSamples);
  if (before_.size() > kBeforeFrames * kFrameSamples) {
    before_.erase(before_.begin(), before_.begin() + kFrameSamples);
  }
}

}  // namespace merrowin::wake
