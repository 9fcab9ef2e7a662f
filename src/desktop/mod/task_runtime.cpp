/*
 * Runs jobs on thread pools that grow on demand up to a limit and let idle threads end. submit
 * queues a job under the mutex, and thread_main takes jobs in order and runs them unlocked.
 * TaskRuntime keeps three such pools, and run_job turns an exception or a cancelled job into text
 * for the caller's failure callback.
 */
#include "desktop/mod/task_runtime.h"

#include <pthread.h>

#include <exception>
#include <thread>

namespace merrowin::desktop {

ThreadPool::ThreadPool(std::string name, std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : name_(std::move(name)), max_threads_(max_threads), idle_timeout_(idle_timeout) {}

// Setting stopping_ and emptying the queue under one lock means no job can slip in afterwards. The
// cancel callbacks run unlocked, so they may call submit themselves. Jobs already running are
// waited for, not interrupted.
ThreadPool::~ThreadPool() {
  std::deque<Item> dropped;
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
    wake_.notify_all();
  }
  for (auto& item : dropped) {
    if (item.cancelled) item.cancelled();
  }
  std::unique_lock lock(mutex_);
  drained_.wait(lock, [this] { return threads_ == 0; });
}

std::size_t ThreadPool::live_threads() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

void ThreadPool::submit(std::function<void()> job, std::function<void()> cancelled) {
  std::unique_lock lock(mutex_);
  if (stopping_) {
    lock.unlock();
    if (cancelled) cancelled();
    return;
  }
  queue_.push_back({std::move(job), std::move(cancelled)});
  if (idle_ > 0) {
    wake_.notify_one();
    return;
  }
  if (threads_ < max_threads_) {
    // Counted before the thread starts, so the destructor also waits for one that has not reached
    // thread_main yet. At the limit the job stays queued until a thread is free.
    ++threads_;
    std::thread(&ThreadPool::thread_main, this).detach();
  }
}

void ThreadPool::thread_main() {
  // Thread names are capped at 15 bytes on Linux.
  pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      ++idle_;
      // Gives false only when the timeout passes with the queue empty and no stop asked for; the
      // thread then ends.
      bool woke = wake_.wait_for(lock, idle_timeout_, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (stopping_ || !woke) break;
    }
    Item item = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    item.job();
    lock.lock();
  }
  --threads_;
  // Signalled with the mutex held, so the destructor cannot return and destroy drained_ during the
  // call.
  drained_.notify_all();
}

// Long jobs have a pool of their own, so they cannot use up the threads of the blocking one.
TaskRuntime::TaskRuntime(std::size_t workers, std::size_t blocking_threads)
    : workers_("mw-task", workers, std::chrono::seconds(30)),
      blocking_("mw-blocking", blocking_threads, std::chrono::seconds(10)),
      long_("mw-long", blocking_threads, std::chrono::seconds(10)) {}

TaskRuntime& TaskRuntime::shared() {
  // Never destroyed: detached pool threads may still be finishing at exit.
  static TaskRuntime* runtime = new TaskRuntime();
  return *runtime;
}

void TaskRuntime::spawn(std::function<void()> task) { workers_.submit(std::move(task)); }

void TaskRuntime::run_job(std::function<void()> body,
                          std::function<void(std::string)> on_join_failure, Lane lane) {
  uint64_t id = next_task_id_.fetch_add(1);
  // Shared because both callbacks below need it. A job is either run or cancelled, so at most one
  // of them reports.
  auto failure = std::make_shared<std::function<void(std::string)>>(std::move(on_join_failure));
  (lane == Lane::Long ? long_ : blocking_).submit(
      [id, body = std::move(body), failure]() mutable {
        try {
          body();
        } catch (const std::exception& e) {
          std::string message = e.what();
          (*failure)(describe_panicked(id, &message));
        } catch (...) {
          (*failure)(describe_panicked(id, nullptr));
        }
      },
      [id, failure] { (*failure)(describe_cancelled(id)); });
}

std::string describe_cancelled(uint64_t task_id) { return fmt::format("task {} was cancelled", task_id); }

// A null message stands for a thrown value that is not a std::exception and so has no text.
std::string describe_panicked(uint64_t task_id, const std::string* message) {
  if (!message) return fmt::format("task {} panicked", task_id);
  return fmt::format("task {} panicked with message \"{}\"", task_id, *message);
}

std::string background_task_failed(const std::string& description) {
  return "background task failed: " + description;
}

}  // namespace merrowin::desktop
