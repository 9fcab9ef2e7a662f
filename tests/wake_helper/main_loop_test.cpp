#include "main_loop.h"

#include <gtest/gtest.h>

#include <thread>

#include "line_output.h"

namespace merrowin::wake {
namespace {

// The loop never returns while work is left; the last job ends the test's
// thread by throwing out of run().
struct Done {};

TEST(MainLoop, RunsPostedJobsBeforeTimersAndTimersByDueTime) {
  MainLoop loop;
  std::vector<std::string> order;
  loop.post_after(0.05, [&] { order.push_back("late"); });
  loop.post_after(0.01, [&] { order.push_back("early"); });
  loop.post([&] { order.push_back("now"); });
  loop.post_after(0.08, [] { throw Done{}; });
  std::thread([&] { loop.post([&] { order.push_back("other thread"); }); }).join();
  EXPECT_THROW(loop.run(), Done);
  EXPECT_EQ(order, (std::vector<std::string>{"now", "other thread", "early", "late"}));
}

TEST(MainLoop, RepeatsTimers) {
  MainLoop loop;
  int ticks = 0;
  loop.repeat_every(0.01, [&] {
    if (++ticks == 3) throw Done{};
  });
  EXPECT_THROW(loop.run(), Done);
  EXPECT_EQ(ticks, 3);
}

}  // namespace
}  // namespace merrowin::wake
