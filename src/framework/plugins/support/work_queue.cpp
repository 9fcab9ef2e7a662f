/*
 * Runs posted jobs one at a time on a thread started by the constructor. The mutex guards jobs_
 * and stopping_, and is released before a job runs, so a job may itself post another.
 */
#include "framework/plugins/support/work_queue.h"

#include <pthread.h>

#include <cstdio>
#include <exception>

namespace merrowin::framework::plugins {

WorkQueue::WorkQueue(std::string thread_name) : thread_name_(std::move(thread_name)) {
  thread_ = std::thread([this] { loop(); });
}

WorkQueue::~WorkQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void WorkQueue::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void WorkQueue::loop() {
  // Linux keeps 15 bytes of a thread name.
  pthread_setname_np(pthread_self(), thread_name_.substr(0, 15).c_str());
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Stopping alone does not end the loop: it returns only when the queue is empty too, so jobs
      // queued before destruction still run.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      // An exception leaving the thread's function would end the process.
      job();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[plugins] background job failed: %s\n", e.what());
    }
  }
}

}  // namespace merrowin::framework::plugins
