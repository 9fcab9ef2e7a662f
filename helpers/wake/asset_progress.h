#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "line_output.h"
#include "speech_analysis.h"

namespace merrowin::wake {

// The whole percent of a completed share: truncated, never rounded up, and
// not clamped; nothing for a reading that has no whole percent.
std::optional<std::int64_t> whole_percent(double fraction);

// How a reporter pauses and learns that it has been cancelled.
struct ReporterControl {
  std::function<bool()> cancelled;
  std::function<void(double seconds)> sleep;
};

// Polls `progress` until cancelled and prints "STATE asset_progress N" each
// time the whole percent differs from the one printed last.
void report_asset_progress(const AssetProgress& progress, LineSink& out,
                           const ReporterControl& control);

// A reporter running on a thread of its own. Cancelling does not wait for
// it: it ends at its next look, and its sleep ends early.
class ProgressTask {
 public:
  static std::shared_ptr<ProgressTask> start(std::shared_ptr<const AssetProgress> progress,
                                             LineSink& out);
  void cancel();

 private:
  bool cancelled();
  void sleep(double seconds);

  std::mutex mutex_;
  std::condition_variable woken_;
  bool cancelled_ = false;
};

}  // namespace merrowin::wake
