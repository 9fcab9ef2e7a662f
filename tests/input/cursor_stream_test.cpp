// The "cursor-pos" stream with an app handle that counts what it is given.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/json_values.h"
#include "desktop/cursor.h"
#include "desktop/mouse.h"
#include "platform/pointer_motion.h"

namespace merrowin::desktop::cursor {
namespace {

class CountingAppHandle final : public AppHandle {
 public:
  void emit(std::string_view, std::string) override { ++plain_emits; }
  void emit_latest(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex);
    if (event == "cursor-pos") ++positions;
    last_payload = std::move(payload);
  }
  void post_to_ui(std::function<void()>) override {}
  std::optional<NativeWindow> find_window(std::string_view) override { return std::nullopt; }

  std::mutex mutex;
  int positions = 0;
  int plain_emits = 0;
  std::string last_payload;
};

int positions_of(CountingAppHandle& app) {
  std::lock_guard lock(app.mutex);
  return app.positions;
}

std::string last_payload_of(CountingAppHandle& app) {
  std::lock_guard lock(app.mutex);
  return app.last_payload;
}

TEST(CursorStreamTest, StartsOnceAndSendsNewPositionsButFewWhileThePointerRests) {
  auto first = std::make_shared<CountingAppHandle>();
  auto second = std::make_shared<CountingAppHandle>();
  ASSERT_TRUE(mouse::desk_mouse_move(123, 456).ok());
  ASSERT_TRUE(desk_start_cursor_stream(first).ok());
  ASSERT_TRUE(desk_start_cursor_stream(second).ok());

  // The first reading is sent at once.
  for (int i = 0; i < 200 && positions_of(*first) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(positions_of(*first), 1);
  auto payload = parse_json_strict(last_payload_of(*first));
  ASSERT_TRUE(payload.ok()) << last_payload_of(*first);
  EXPECT_EQ(payload.value(), Json::parse(R"({"x":123.0,"y":456.0})"));

  // Resting: sent again about once a second (for windows made since), not 120 times.
  int start = positions_of(*first);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  int resting = positions_of(*first) - start;
  EXPECT_GE(resting, 1);
  EXPECT_LE(resting, 4);

  // A move is sent as soon as the stream reads it.
  ASSERT_TRUE(mouse::desk_mouse_move(321, 654).ok());
  bool seen = false;
  for (int i = 0; i < 200 && !seen; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto moved = parse_json_strict(last_payload_of(*first));
    seen = moved.ok() && moved.value() == Json::parse(R"({"x":321.0,"y":654.0})");
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(second->positions, 0);
  EXPECT_EQ(first->plain_emits, 0);

  auto position = desk_cursor_position();
  ASSERT_TRUE(position.ok());
  EXPECT_EQ(position.value().x, 321);
  EXPECT_EQ(position.value().y, 654);
}

// What lets the stream sleep while the pointer rests.
TEST(PointerMotionTest, WaitsOutTheTimeoutAtRestAndWakesOnAMove) {
  using namespace std::chrono_literals;
  auto opened = platform::open_pointer_motion();
  ASSERT_TRUE(opened.ok()) << opened.error();
  auto& motion = *opened.value();
  // Another test's pointer may still be settling: a quiet spell is what is looked for.
  bool rested = false;
  for (int attempt = 0; attempt < 10 && !rested; ++attempt) {
    const auto start = std::chrono::steady_clock::now();
    rested = !motion.wait(300ms) && std::chrono::steady_clock::now() - start >= 250ms;
  }
  EXPECT_TRUE(rested);
  ASSERT_TRUE(mouse::desk_mouse_move(222, 333).ok());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(motion.wait(5000ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
}

}  // namespace
}  // namespace merrowin::desktop::cursor
