/*
 * Runs queued jobs and timers one at a time on the thread that calls run, while other threads may
 * add more. A new entry wakes the loop, which then checks its queues afresh.
 */
#include "main_loop.h"

#include <utility>

namespace merrowin::wake {

void MainLoop::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void MainLoop::post_after(double seconds, Job job) { add_timer(seconds, 0, std::move(job)); }

void MainLoop::repeat_every(double seconds, Job job) {
  add_timer(seconds, seconds, std::move(job));
}

void MainLoop::add_timer(double seconds, double interval, Job job) {
  const auto due =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  {
    std::lock_guard lock(mutex_);
    timers_.push(Timer{due, next_order_++, interval, std::move(job)});
  }
  wake_.notify_one();
}

void MainLoop::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!ready_.empty()) {
      Job job = std::move(ready_.front());
      ready_.pop_front();
      // The job runs unlocked because it may post or add timers, which take the same mutex.
      lock.unlock();
      job();
      lock.lock();
      continue;
    }
    if (timers_.empty()) return;
    const auto now = Clock::now();
    if (const auto due = timers_.top().due; due > now) {
      wake_.wait_until(lock, due);
      continue;
    }
    Timer timer = timers_.top();
    timers_.pop();
    if (timer.interval > 0) {
      Timer next = timer;
      // Counted from the due time, not from now, so lateness does not add up: a 2 s timer due at
      // 10.0 and served at 10.3 is next due at 12.0.
      next.due += std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(timer.interval));
      next.order = next_order_++;
      timers_.push(std::move(next));
    }
    lock.unlock();
    timer.job();
    lock.lock();
  }
}

}  // namespace merrowin::wake
