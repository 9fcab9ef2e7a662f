/*
 * Tests the background runtime under hanging jobs, throwing jobs and shutdown. Promises and
 * futures control when jobs finish, so most steps need no sleeps.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "desktop/mod/task_runtime.h"

namespace merrowin::desktop {
namespace {

// Both hanging jobs wait on one shared future, and the 20 quick jobs must all pass through the
// remaining thread. The five-second limit turns starvation into a failure instead of a hang.
TEST(TaskRuntime, StuckJobsDoNotStarveTheRestAndExtraCallsQueue) {
  TaskRuntime runtime(2, 3);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> finished{0};
  // Two jobs hang; three threads in all: the third thread must serve everything else in turn.
  for (int i = 0; i < 2; ++i) {
    runtime.run_blocking<int>([released] { released.wait(); return 0; },
                              [&finished](Result<int>) { finished++; });
  }
  std::vector<std::future<int>> quick;
  for (int i = 0; i < 20; ++i) {
    auto done = std::make_shared<std::promise<int>>();
    quick.push_back(done->get_future());
    runtime.run_blocking<int>([i] { return i; }, [done](Result<int> r) { done->set_value(r.value()); });
  }
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(quick[i].wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(quick[i].get(), i);
  }
  EXPECT_LE(runtime.blocking_pool().live_threads(), 3u);
  release.set_value();
}

// The thrown int carries no message, so the text ends in " panicked", which is nine characters.
// The task number varies, so only the start and end are compared.
TEST(TaskRuntime, AThrowingJobBecomesAJoinFailureText) {
  TaskRuntime runtime(1, 1);
  std::promise<std::string> failure;
  runtime.run_blocking<int>([]() -> int { throw 42; }, [&](Result<int> r) { failure.set_value(r.error()); });
  auto text = failure.get_future().get();
  EXPECT_TRUE(text.rfind("background task failed: task ", 0) == 0) << text;
  EXPECT_TRUE(text.size() > 9 && text.substr(text.size() - 9) == " panicked") << text;
}

// The single worker is blocked, so the three later jobs are still queued when the pool's
// destructor begins. Each must run its cancel callback before the destructor returns.
TEST(TaskRuntime, JobsQueuedAtShutdownAreCancelledNotLost) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::vector<std::string> outcomes;
  std::mutex mutex;
  {
    ThreadPool pool("test-pool", 1, std::chrono::seconds(1));
    pool.submit([released] { released.wait(); });
    for (int i = 0; i < 3; ++i) {
      pool.submit([] {}, [&] {
        std::lock_guard lock(mutex);
        outcomes.push_back("cancelled");
      });
    }
    // The release comes from another thread because this one is about to enter the pool's
    // destructor while the first job is still blocked.
    std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      release.set_value();
    }).detach();
  }
  EXPECT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(describe_cancelled(7), "task 7 was cancelled");
  std::string message = "boom";
  EXPECT_EQ(describe_panicked(7, &message), "task 7 panicked with message \"boom\"");
}

}  // namespace
}  // namespace merrowin::desktop
