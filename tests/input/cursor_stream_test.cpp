// The "cursor-pos" stream with an app handle that counts what it is given.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "desktop/cursor.h"
#include "base/json_values.h"
#include "desktop/mouse.h"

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

TEST(CursorStreamTest, StartsOnceAndStreamsAboutEveryEightMilliseconds) {
  auto first = std::make_shared<CountingAppHandle>();
  auto second = std::make_shared<CountingAppHandle>();
  ASSERT_TRUE(mouse::desk_mouse_move(123, 456).ok());
  ASSERT_TRUE(desk_start_cursor_stream(first).ok());
  ASSERT_TRUE(desk_start_cursor_stream(second).ok());

  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int start = 0;
  {
    std::lock_guard lock(first->mutex);
    start = first->positions;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::lock_guard lock(first->mutex);
  int per_second = first->positions - start;
  // About 125 a second when idle; only "it streams, and never faster than its
  // pace" is checked, so a loaded machine cannot fail it.
  EXPECT_GE(per_second, 10);
  EXPECT_LE(per_second, 200);
  EXPECT_EQ(second->positions, 0);
  EXPECT_EQ(first->plain_emits, 0);

  auto payload = parse_json_strict(first->last_payload);
  ASSERT_TRUE(payload.ok()) << first->last_payload;
  EXPECT_EQ(payload.value(), Json::parse(R"({"x":123.0,"y":456.0})"));

  auto position = desk_cursor_position();
  ASSERT_TRUE(position.ok());
  EXPECT_EQ(position.value().x, 123);
  EXPECT_EQ(position.value().y, 456);
}

}  // namespace
}  // namespace merrowin::desktop::cursor
