#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <queue>
#include <vector>

#include "scheduler.h"

namespace merrowin::wake {

// The run loop of the main thread: immediate jobs first, then timers by their
// due time (on the monotonic clock, so setting the wall clock moves none).
class MainLoop : public Scheduler {
 public:
  void post(Job job) override;
  void post_after(double seconds, Job job) override;
  void repeat_every(double seconds, Job job) override;

  // Serves jobs for the rest of the process; returns only if nothing is left
  // to wait for (no job, no timer), which the helper never allows.
  void run();

 private:
  using Clock = std::chrono::steady_clock;
  struct Timer {
    Clock::time_point due;
    std::uint64_t order;  // keeps timers with the same due time first-in first-out
    double interval;      // 0 for a one-shot timer
    Job job;
  };
  struct Later {
    bool operator()(const Timer& a, const Timer& b) const {
      return a.due != b.due ? a.due > b.due : a.order > b.order;
    }
  };

  void add_timer(double seconds, double interval, Job job);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> ready_;
  std::priority_queue<Timer, std::vector<Timer>, Later> timers_;
  std::uint64_t next_order_ = 0;
};

}  // namespace merrowin::wake
