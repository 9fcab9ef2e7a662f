/*
 * Turns the completed share of an asset into progress lines, printed from a detached background
 * thread. ProgressTask::start launches the polling loop and hands it two callbacks into the task,
 * one to ask for cancellation and one to sleep. The task's mutex guards the cancelled flag that
 * both sides share, and cancel() also wakes a sleeping loop.
 */
#include "asset_progress.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace merrowin::wake {
namespace {

constexpr double kPollSeconds = 0.5;

}  // namespace

std::optional<std::int64_t> whole_percent(double fraction) {
  const double percent = fraction * 100.0;
  // 2^63 is exact as a double and the first value past the range.
  constexpr double kRangeEnd = 9223372036854775808.0;
  // Converting a double outside the range of int64 is undefined, so NaN, infinities and such
  // values are turned away first. -2^63 itself still fits.
  if (!std::isfinite(percent) || percent < -kRangeEnd || percent >= kRangeEnd) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(percent);
}

void report_asset_progress(const AssetProgress& progress, LineSink& out,
                           const ReporterControl& control) {
  // Starts at -1 so that a first reading of 0 percent is printed.
  std::int64_t last_reported = -1;
  while (!control.cancelled()) {
    const auto percent = whole_percent(progress.fraction_completed());
    if (percent && *percent != last_reported) {
      out.write_line("STATE asset_progress " + std::to_string(*percent));
      last_reported = *percent;
    }
    control.sleep(kPollSeconds);
  }
}

std::shared_ptr<ProgressTask> ProgressTask::start(std::shared_ptr<const AssetProgress> progress,
                                                  LineSink& out) {
  auto task = std::shared_ptr<ProgressTask>(new ProgressTask());
  // Detached: nobody waits for the reporter; it holds what it reads.
  std::thread([task, progress = std::move(progress), &out] {
    report_asset_progress(*progress, out,
                          ReporterControl{[&] { return task->cancelled(); },
                                          [&](double seconds) { task->sleep(seconds); }});
  }).detach();
  return task;
}

void ProgressTask::cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  woken_.notify_all();
}

bool ProgressTask::cancelled() {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

void ProgressTask::sleep(double seconds) {
  std::unique_lock lock(mutex_);
  // The predicate makes a cancel that came before the wait return at once, and ignores spurious
  // wake-ups.
  woken_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return cancelled_; });
}

}  // namespace merrowin::wake
