/*
 * Hands audio buffers from a producing thread to a reading one, and compares locale names
 * whichever separator they use. The stream guards its queue and two flags with one mutex: finish
 * lets the reader drain what is queued, abandon drops it. Producers hold a continuation; its
 * copies share one End, whose destruction finishes the stream.
 */
#include "speech_analysis.h"

#include <algorithm>

namespace merrowin::wake {

bool AnalyzerInputStream::yield(AnalyzerInput input) {
  {
    std::lock_guard lock(mutex_);
    if (finished_ || abandoned_) return false;
    queued_.push_back(std::move(input));
  }
  // Notified after the lock is released, so the woken reader need not wait for the mutex.
  arrived_.notify_one();
  return true;
}

void AnalyzerInputStream::finish() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  arrived_.notify_all();
}

std::optional<AnalyzerInput> AnalyzerInputStream::next() {
  std::unique_lock lock(mutex_);
  arrived_.wait(lock, [this] { return abandoned_ || finished_ || !queued_.empty(); });
  // A finished stream with elements left falls through, so two queued buffers are both delivered
  // before the first nullopt.
  if (abandoned_ || queued_.empty()) return std::nullopt;
  AnalyzerInput input = std::move(queued_.front());
  queued_.pop_front();
  return input;
}

void AnalyzerInputStream::abandon() {
  {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    queued_.clear();
  }
  arrived_.notify_all();
}

struct AnalyzerInputContinuation::End {
  explicit End(std::shared_ptr<AnalyzerInputStream> s) : stream(std::move(s)) {}
  // A copied End would finish the stream when destroyed, while other holders could still yield.
  End(const End&) = delete;
  End& operator=(const End&) = delete;
  ~End() { stream->finish(); }
  std::shared_ptr<AnalyzerInputStream> stream;
};

AnalyzerInputContinuation::AnalyzerInputContinuation(std::shared_ptr<AnalyzerInputStream> stream)
    : end_(std::make_shared<End>(std::move(stream))) {}

bool AnalyzerInputContinuation::yield(AnalyzerInput input) const {
  return end_->stream->yield(std::move(input));
}

std::pair<std::shared_ptr<AnalyzerInputStream>, AnalyzerInputContinuation>
make_analyzer_input_stream() {
  auto stream = std::make_shared<AnalyzerInputStream>();
  return {stream, AnalyzerInputContinuation(stream)};
}

std::string bcp47_identifier(std::string identifier) {
  std::replace(identifier.begin(), identifier.end(), '_', '-');
  return identifier;
}

bool locale_supported(const std::vector<std::string>& supported, const std::string& locale) {
  // Both sides are normalised, so a listed "en_US" matches a wanted "en-US". Case still counts.
  const std::string wanted = bcp47_identifier(locale);
  return std::any_of(supported.begin(), supported.end(),
                     [&](const std::string& entry) { return bcp47_identifier(entry) == wanted; });
}

}  // namespace merrowin::wake
