// The accessibility thread: the AT-SPI connection and everything read through
// it belong to this one thread; callers hand it jobs and wait.

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <thread>

#include "platform/accessibility_tree.h"
#include "platform/linux/atspi_desktop.h"

namespace merrowin::platform {
namespace {

class AccessibilityThread {
 public:
  AccessibilityThread() : thread_([this] { loop(); }) { thread_.detach(); }

  void run(const std::function<void(AccessibilityTree&)>& job) {
    std::promise<void> done;
    auto finished = done.get_future();
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back([&](AccessibilityTree& tree) {
        try {
          job(tree);
          done.set_value();
        } catch (...) {
          done.set_exception(std::current_exception());
        }
      });
    }
    wake_.notify_one();
    finished.get();
  }

 private:
  void loop() {
    pthread_setname_np(pthread_self(), "accessibility");
    linux_impl::AtspiDesktop desktop;
    for (;;) {
      std::function<void(AccessibilityTree&)> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      desktop.prepare();
      job(desktop);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void(AccessibilityTree&)>> jobs_;
  std::thread thread_;
};

}  // namespace

void run_accessibility_job(const std::function<void(AccessibilityTree&)>& job) {
  // Started on first use and kept for the life of the program, like the
  // connection it owns.
  static auto* thread = new AccessibilityThread();
  thread->run(job);
}

}  // namespace merrowin::platform
