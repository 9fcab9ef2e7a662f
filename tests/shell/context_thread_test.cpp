/*
 * Checks that the application context is built exactly once on a named thread with an 8 MiB stack
 * and handed back, and that a build that throws ends the process with status 101.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

#include "context/app_context.h"

namespace merrowin::context {
namespace {

TEST(ContextThread, HandsTheBuiltContextOverOnAnEightMebibyteStack) {
  // Written on the build thread and read after the call, which therefore may return only when that
  // thread is done.
  int builds = 0;
  size_t stack = 0;
  char name[16] = {};
  AppContext context = build_context_on_startup_thread([&] {
    ++builds;
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    pthread_getname_np(pthread_self(), name, sizeof name);
    return build_app_context(embedded_asset_set());
  });
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(stack, 8u * 1024 * 1024);
  EXPECT_STREQ(name, "build-context");
  EXPECT_EQ(context.config.version, "1.9.0");
}

TEST(ContextThreadDeathTest, AFailingBuildEndsTheProcessWithStatus101) {
  // This style runs the test program afresh for the dying child instead of continuing from a fork,
  // which suits code that starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(build_context_on_startup_thread([]() -> AppContext { throw std::invalid_argument("invalid version: x"); }),
              ::testing::ExitedWithCode(101),
              "thread 'build-context' panicked: invalid version: x\n"
              "the generated application context panicked during creation");
}

}  // namespace
}  // namespace merrowin::context
