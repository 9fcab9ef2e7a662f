#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_input.h"

namespace merrowin::wake {

// Plays WAV files as if a microphone heard them, in real time: the files of
// the list one after the other, each switch to the next file being a change
// of configuration, and silence after the last. Lets the helper run without a
// microphone (tests, benchmarks).
class WavFileInput : public AudioInput {
 public:
  explicit WavFileInput(std::vector<std::string> files);
  ~WavFileInput() override;

  void stop() override;
  double input_sample_rate() override;
  std::optional<ErrorInfo> start(AudioTap tap) override;
  void set_configuration_change_handler(std::function<void()> changed) override;

 private:
  struct Playback;
  void play(std::shared_ptr<Playback> playback);

  std::vector<std::string> files_;
  std::mutex mutex_;
  std::size_t current_ = 0;  // under mutex_
  std::function<void()> changed_;
  std::shared_ptr<Playback> playback_;
  std::thread player_;
};

// Splits the list form of the environment variable: paths joined by ':'.
std::vector<std::string> split_file_list(const std::string& list);

}  // namespace merrowin::wake
