#pragma once
// One reading of something slow to read, shared by every caller that asks for it
// while it is fresh: many pollers then cost what one does.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace merrowin {

template <typename T>
class SharedReading {
 public:
  using Clock = std::chrono::steady_clock;

  SharedReading(Clock::duration fresh_for, std::function<T()> read)
      : fresh_for_(fresh_for), read_(std::move(read)) {}

  // The last reading when it was started less than `fresh_for` ago, else a new one. Callers that
  // ask while a reading runs wait for it and share it instead of starting their own.
  T get() {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    if (!value_ || now - started_ >= fresh_for_) {
      value_ = read_();
      started_ = now;
    }
    return *value_;
  }

 private:
  const Clock::duration fresh_for_;
  const std::function<T()> read_;
  std::mutex mutex_;
  std::optional<T> value_;
  Clock::time_point started_;
};

}  // namespace merrowin
