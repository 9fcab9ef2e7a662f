/*
 * Checks that simultaneous callers share one run of the reading function, and that a value past
 * its lifetime is read again.
 */
#include "base/shared_reading.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

namespace merrowin {
namespace {

using namespace std::chrono_literals;

// The one-hour lifetime means even a caller arriving after the slow read still gets the value 1.
TEST(SharedReading, CallersAskingTogetherShareOneSlowReading) {
  std::atomic<int> reads = 0;
  SharedReading<int> reading(1h, [&] {
    std::this_thread::sleep_for(50ms);
    return ++reads;
  });
  constexpr int kCallers = 8;
  // Holds the threads until all eight have started, so their calls overlap the 50 ms read.
  std::latch start(kCallers);
  std::vector<int> seen(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i)
    callers.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[i] = reading.get();
    });
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(reads, 1);
  for (int value : seen) EXPECT_EQ(value, 1);
}

TEST(SharedReading, AStaleReadingIsTakenAgain) {
  int reads = 0;
  // With a zero lifetime, each call reads again.
  SharedReading<int> always_stale(0ms, [&] { return ++reads; });
  EXPECT_EQ(always_stale.get(), 1);
  EXPECT_EQ(always_stale.get(), 2);

  int other_reads = 0;
  SharedReading<int> briefly_fresh(30ms, [&] { return ++other_reads; });
  EXPECT_EQ(briefly_fresh.get(), 1);
  std::this_thread::sleep_for(40ms);
  EXPECT_EQ(briefly_fresh.get(), 2);
}

}  // namespace
}  // namespace merrowin
