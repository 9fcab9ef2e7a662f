// Input where the desktop refuses it: every input command answers the
// AUTOMATION_DENIED form, and nothing claims success.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "desktop/keyboard.h"
#include "desktop/mouse.h"

namespace merrowin::desktop {
namespace {

// Sets (or, with nullopt, removes) one environment variable for a scope.
class ScopedEnv {
 public:
  // The old value is copied into a string before anything is changed, because the pointer from
  // getenv may stop being valid after setenv. A variable that was unset leaves old_ empty, so the
  // destructor removes it again instead of setting it to an empty string.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

// `context` serves twice: as the trace label and as the text expected after "AUTOMATION_DENIED: "
// in the error.
struct InputCase {
  const char* context;
  std::function<Result<void>()> run;
};

std::vector<InputCase> input_cases() {
  return {
      {"Press key failed", [] { return keyboard::press_key_blocking("ctrl+a", std::nullopt); }},
      {"Type text failed", [] { return keyboard::type_text_blocking("hello", std::nullopt); }},
      {"Mouse click failed", [] { return mouse::mouse_click_blocking(10, 10, std::nullopt, std::nullopt, std::nullopt); }},
      {"Mouse down failed", [] { return mouse::mouse_down_blocking(10, 10, std::nullopt, std::nullopt); }},
      {"Mouse up failed", [] { return mouse::mouse_up_blocking(10, 10, std::nullopt, std::nullopt); }},
      {"Mouse drag failed", [] { return mouse::mouse_drag_blocking(1, 1, 2, 2, 0); }},
      // The move keeps a connection per thread: a fresh thread makes its own.
      {"Mouse move failed",
       [] {
         Result<void> out;
         // `out` is written by the other thread through a reference, so the join has to come
         // before the return reads it.
         std::thread([&] { out = mouse::desk_mouse_move(10, 10); }).join();
         return out;
       }},
  };
}

TEST(InputRefusalTest, WaylandSessionAnswersAutomationDenied) {
  ScopedEnv session("XDG_SESSION_TYPE", "wayland");
  for (const auto& c : input_cases()) {
    SCOPED_TRACE(c.context);
    auto outcome = c.run();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), std::string("AUTOMATION_DENIED: ") + c.context);
  }
}

TEST(InputRefusalTest, NoDisplayAnswersAutomationDenied) {
  ScopedEnv session("XDG_SESSION_TYPE", std::nullopt);
  // XDG_SESSION_TYPE is removed as well, so the refusal here has to come from the missing display
  // and not from a Wayland session.
  ScopedEnv display("DISPLAY", std::nullopt);
  for (const auto& c : input_cases()) {
    SCOPED_TRACE(c.context);
    auto outcome = c.run();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), std::string("AUTOMATION_DENIED: ") + c.context);
  }
}

TEST(InputRefusalTest, AnUnknownKeyIsReportedBeforeTheRefusal) {
  ScopedEnv session("XDG_SESSION_TYPE", "wayland");
  // Nothing follows the plus, so the key name quoted in the error is empty. The session is
  // Wayland: getting this message instead of AUTOMATION_DENIED shows that the keys are parsed
  // first.
  auto outcome = keyboard::press_key_blocking("cmd+", std::nullopt);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "Unknown key: ");
}

}  // namespace
}  // namespace merrowin::desktop
