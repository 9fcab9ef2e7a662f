#pragma once
// The task runtime behind the asynchronous desk commands: a small set of
// workers that decode arguments and write replies, and a bounded blocking
// pool on which the desktop operations run. A job that throws or is dropped
// at shutdown becomes a join failure described in text, never a crash.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/result.h"

namespace merrowin::desktop {

// A pool that starts threads on demand up to `max_threads`; jobs beyond that
// queue. Idle threads above zero end after `idle_timeout`.
class ThreadPool {
 public:
  ThreadPool(std::string name, std::size_t max_threads, std::chrono::milliseconds idle_timeout);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // `cancelled` runs instead of `job` when the pool is torn down before the job started.
  void submit(std::function<void()> job, std::function<void()> cancelled = {});

  std::size_t max_threads() const { return max_threads_; }
  std::size_t live_threads() const;

 private:
  struct Item {
    std::function<void()> job;
    std::function<void()> cancelled;
  };
  void thread_main();

  std::string name_;
  std::size_t max_threads_;
  std::chrono::milliseconds idle_timeout_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::deque<Item> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// Which pool a blocking job runs on. Operations that may hold their thread
// for long (a wait, a drag, a question to the user) have a lane of their own,
// so however many of them are outstanding, the short ones are never queued
// behind them.
enum class Lane { Short, Long };

class TaskRuntime {
 public:
  // Sixty-four threads in each lane: the pages rarely have more than a
  // handful of commands in flight; calls beyond that queue in their lane.
  static constexpr std::size_t kBlockingThreads = 64;

  TaskRuntime(std::size_t workers = 4, std::size_t blocking_threads = kBlockingThreads);

  // The runtime shared by all commands, created on first use.
  static TaskRuntime& shared();

  // Starts a command task on a worker.
  void spawn(std::function<void()> task);

  // Runs `job` on the blocking pool; `then` receives its value, or the
  // "background task failed: ..." text if it did not complete, on a worker.
  template <typename T>
  void run_blocking(std::function<T()> job, std::function<void(Result<T>)> then,
                    Lane lane = Lane::Short);

  ThreadPool& blocking_pool() { return blocking_; }
  ThreadPool& long_pool() { return long_; }

 private:
  void run_job(std::function<void()> body, std::function<void(std::string)> on_join_failure,
               Lane lane);

  std::atomic<uint64_t> next_task_id_{1};
  ThreadPool workers_;
  ThreadPool blocking_;
  ThreadPool long_;
};

// Describes how a blocking job ended abnormally, in the runtime's words.
std::string describe_cancelled(uint64_t task_id);
std::string describe_panicked(uint64_t task_id, const std::string* message);
std::string background_task_failed(const std::string& description);

template <typename T>
void TaskRuntime::run_blocking(std::function<T()> job, std::function<void(Result<T>)> then,
                               Lane lane) {
  auto shared_then = std::make_shared<std::function<void(Result<T>)>>(std::move(then));
  run_job(
      [this, job = std::move(job), shared_then]() mutable {
        T value = job();
        workers_.submit([shared_then, value = std::move(value)]() mutable {
          (*shared_then)(Result<T>(std::move(value)));
        });
      },
      [this, shared_then](std::string failure) {
        workers_.submit([shared_then, failure = std::move(failure)] {
          (*shared_then)(Result<T>(fail(background_task_failed(failure))));
        });
      },
      lane);
}

}  // namespace merrowin::desktop
