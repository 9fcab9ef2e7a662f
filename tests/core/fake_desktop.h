/*
 * Stands in for the desktop layer in tests, keeping a text log of calls in place of real effects.
 * Nearly every operation formats its arguments into one string and passes it to unit or value,
 * which log through record and then choose between the configured error and the canned answer.
 * Operations that cannot report an error call record directly. The log is guarded by a mutex
 * because operations may run on worker threads, while panics, failure and waits_hold are read
 * without it, so a test sets them before work starts on other threads. RecordingApp supplies the
 * app handle that some operations take.
 */
#pragma once
// A desktop that records each operation it is asked for and answers canned
// values; an operation named in `panics` throws, as a crashed job would.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <future>

#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "desktop/mod/desktop_ops.h"

namespace merrowin::testing {

using namespace merrowin::desktop;

// Renders an optional argument for the log. An absent value becomes "none", while a present but
// empty list becomes "[]", so a test can tell the two apart.
template <typename T>
std::string show(const std::optional<T>& v) {
  if (!v) return "none";
  // The branches must be if constexpr: the ones not taken are discarded for the given T, so a bool
  // never has to compile against v->x or to_string. A list holding cmd and shift gives
  // "[cmd,shift]".
  if constexpr (std::is_same_v<T, std::vector<std::string>>) return fmt::format("[{}]", fmt::join(*v, ","));
  else if constexpr (std::is_same_v<T, MouseButton>) return to_string(*v);
  else if constexpr (std::is_same_v<T, CaptureRegion>) return fmt::format("{},{},{},{}", v->x, v->y, v->width, v->height);
  else return fmt::format("{}", *v);
}

class FakeDesktop final : public DesktopOps {
 public:
  // Holds bare operation names as passed to record, such as "mouse_move", without arguments. A
  // match throws on each call until the name is removed.
  std::set<std::string> panics;
  // Operations with a plain return type, such as wake_status or capture_probe, ignore this. The
  // failing call is still logged.
  std::string failure;  // when set, fallible operations answer this error
  // When set, wait_for holds its thread until this is ready, as a wait for a window that never
  // comes.
  std::shared_future<void> waits_hold;

  // Returns a copy taken under the lock, so a test can walk the list while other threads keep
  // adding to it.
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Clears the log and both failure switches but leaves waits_hold as it is; a test that set it
  // has to replace it separately.
  void reset() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    panics.clear();
    failure.clear();
  }

  // Logs whether the speech state holds a child at the time of the call, without changing it:
  // "speak hi child=false".
  Result<void> speak(AppHandle&, tts::TtsState& state, const std::string& text) override {
    return unit("speak", fmt::format("{} child={}", text, state.child.has_value()));
  }
  void stop_speak(tts::TtsState&) override { record("stop_speak", ""); }
  Result<void> mouse_move(double x, double y) override { return unit("mouse_move", fmt::format("{},{}", x, y)); }
  Result<void> configure_overlay(AppHandle&, const std::string& label) override { return unit("configure_overlay", label); }
  Result<void> start_cursor_stream(const AppHandlePtr&) override { return unit("start_cursor_stream", ""); }
  // Follows the same order as value: log first, then the configured error, then the fixed point. A
  // failed call therefore still shows up in calls().
  Result<CursorPos> cursor_position() override {
    record("cursor_position", "");
    if (!failure.empty()) return fail(failure);
    return CursorPos{3.5, 4};
  }
  // The comma operator runs record first, for its log entry and possible throw, and then yields
  // the answer on the right. The one-line operations below use the same form.
  std::string wake_status() override { return record("wake_status", ""), "authorized"; }
  bool check_screen_permission() override { return record("check_screen_permission", ""), true; }
  bool request_screen_permission() override { return record("request_screen_permission", ""), true; }
  // The one permission check that answers false, while the matching request answers true, so a
  // test can tell the two results apart.
  bool check_accessibility_permission() override { return record("check_accessibility_permission", ""), false; }
  bool request_accessibility_permission() override { return record("request_accessibility_permission", ""), true; }

  Result<void> wake_start(const AppHandlePtr&, bool debug) override { return unit("wake_start", fmt::format("{}", debug)); }
  Result<void> wake_stop() override { return unit("wake_stop", ""); }
  // With ask_again false the detail is empty, so the entry is just "wake_preauth"; with true it is
  // "wake_preauth ask_again".
  std::string wake_preauth(const AppHandlePtr&, bool ask_again) override {
    return record("wake_preauth", ask_again ? "ask_again" : ""), "authorized";
  }
  bool check_automation_permission() override { return record("check_automation_permission", ""), true; }
  bool enable_deep_ax(int32_t pid) override { return record("enable_deep_ax", fmt::format("{}", pid)), true; }
  Result<std::vector<UIElement>> get_ui_elements(const std::string& app, std::optional<bool> interactive,
                                                 std::optional<uint32_t> depth) override {
    return value("get_ui_elements", fmt::format("{} {} {}", app, show(interactive), show(depth)),
                 std::vector<UIElement>{});
  }
  // Answers one element with only its role set, unlike get_ui_elements, whose list is empty.
  Result<std::vector<UIElement>> native_tree(int32_t pid, uint32_t depth) override {
    UIElement e;
    e.role = "AXWindow";
    return value("native_tree", fmt::format("{} {}", pid, depth), std::vector<UIElement>{e});
  }
  // The inner optional is empty, so this is a successful answer that nothing was hit, distinct
  // from the error that failure produces.
  Result<std::optional<HitElement>> element_at(double x, double y, std::optional<int32_t> pid) override {
    return value("element_at", fmt::format("{},{} {}", x, y, show(pid)), std::optional<HitElement>{});
  }
  // A press that finds nothing is still a successful Result; the miss is carried by the outcome's
  // reason.
  Result<PressOutcome> press_at(double x, double y, std::optional<int32_t> pid,
                                const std::optional<std::string>& title) override {
    return value("press_at", fmt::format("{},{} {} {}", x, y, show(pid), show(title)),
                 PressOutcome{false, "no_element", std::nullopt});
  }
  Result<std::string> click_ref(const std::string& ref, const std::optional<std::string>& app) override {
    return value("click_ref", fmt::format("{} {}", ref, show(app)), std::string("Clicked"));
  }
  // The call is logged and its answer settled before the thread blocks, so a test can see the
  // entry in calls() while the wait is still held. An operation named in panics throws before
  // reaching the hold, but a configured failure is returned only after it.
  Result<std::string> wait_for(const std::string& c, const std::string& v, const std::optional<std::string>& app,
                               std::optional<uint64_t> timeout) override {
    auto found = value("wait_for", fmt::format("{} {} {} {}", c, v, show(app), show(timeout)),
                       std::string("Found"));
    // Waiting on a shared_future with no state is undefined, so the hold applies only once a test
    // has assigned one.
    if (waits_hold.valid()) waits_hold.wait();
    return found;
  }
  Result<void> type_text(const std::string& text, const std::optional<std::string>& app) override {
    return unit("type_text", fmt::format("{} {}", text, show(app)));
  }
  Result<void> press_key(const std::string& combo, const std::optional<std::string>& app) override {
    return unit("press_key", fmt::format("{} {}", combo, show(app)));
  }
  // Absent options keep their place in the entry: "mouse_click 1.5,2.5 none 2 [shift]" has no
  // button, a count of 2 and one modifier.
  Result<void> mouse_click(double x, double y, std::optional<MouseButton> b, std::optional<uint32_t> n,
                           const std::optional<std::vector<std::string>>& m) override {
    return unit("mouse_click", fmt::format("{},{} {} {} {}", x, y, show(b), show(n), show(m)));
  }
  // The owner goes last, after "by", so a test can match a press with the later
  // release_held_buttons entry for that owner.
  Result<void> mouse_down(double x, double y, std::optional<MouseButton> b,
                          const std::optional<std::vector<std::string>>& m,
                          const std::string& owner) override {
    return unit("mouse_down", fmt::format("{},{} {} {} by {}", x, y, show(b), show(m), owner));
  }
  // No owner is logged as "everyone". The fake keeps no record of held buttons, so this logs the
  // request even when nothing was pressed.
  void release_held_buttons(const std::optional<std::string>& owner) override {
    record("release_held_buttons", owner.value_or("everyone"));
  }
  Result<void> mouse_up(double x, double y, std::optional<MouseButton> b,
                        const std::optional<std::vector<std::string>>& m) override {
    return unit("mouse_up", fmt::format("{},{} {} {}", x, y, show(b), show(m)));
  }
  Result<void> mouse_drag(double fx, double fy, double tx, double ty, std::optional<uint64_t> d) override {
    return unit("mouse_drag", fmt::format("{},{} {},{} {}", fx, fy, tx, ty, show(d)));
  }
  Result<std::vector<WindowInfo>> list_windows(const std::optional<std::string>& filter) override {
    return value("list_windows", show(filter), std::vector<WindowInfo>{{1, "A", "t", 0, 0, 1, 1, true}});
  }
  Result<std::vector<AppInfo>> list_apps() override { return value("list_apps", "", std::vector<AppInfo>{}); }
  Result<void> focus_window(const std::string& app, const std::optional<std::string>& title) override {
    return unit("focus_window", fmt::format("{} {}", app, show(title)));
  }
  Result<void> open_app(const std::string& name) override { return unit("open_app", name); }
  Result<void> close_app(const std::string& name, std::optional<bool> force) override {
    return unit("close_app", fmt::format("{} {}", name, show(force)));
  }
  Result<std::vector<CaptureTargetInfo>> list_capture_targets() override {
    return value("list_capture_targets", "", std::vector<CaptureTargetInfo>{});
  }
  CaptureProbe capture_probe() override { return record("capture_probe", ""), CaptureProbe{true, 10, 20, std::nullopt}; }
  // The image data is empty and the type is JPEG; the thumbnail below answers PNG, which shows a
  // test which of the two calls produced a reply.
  Result<ScreenshotResult> capture(CaptureMode mode, std::optional<uint32_t> window_id,
                                   const std::optional<CaptureRegion>& region, CompressionPreset preset) override {
    return value("capture", fmt::format("{} {} {} {}", to_string(mode), show(window_id), show(region), to_string(preset)),
                 ScreenshotResult{"", "image/jpeg", 1, 1, 0, 0, 1, 1});
  }
  Result<ScreenshotResult> capture_target_thumbnail(const std::string& kind, uint32_t id) override {
    return value("capture_target_thumbnail", fmt::format("{} {}", kind, id),
                 ScreenshotResult{"", "image/png", 1, 1, 0, 0, 1, 1});
  }

 private:
  // Adds the entry before checking panics, so a call that throws is still in the log. The lock
  // ends with the inner block and is not held during the throw. An empty detail adds no trailing
  // space.
  void record(const std::string& op, const std::string& detail) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(detail.empty() ? op : op + " " + detail);
    }
    if (panics.count(op)) throw std::runtime_error(op + " blew up");
  }
  // Shared ending for operations without a result value: log, possibly throw, then answer the
  // configured error or success.
  Result<void> unit(const std::string& op, const std::string& detail) {
    record(op, detail);
    if (!failure.empty()) return fail(failure);
    return {};
  }
  // Same order as unit, but with a canned value. The caller builds v beforehand, and it is dropped
  // when failure is set.
  template <typename T>
  Result<T> value(const std::string& op, const std::string& detail, T v) {
    record(op, detail);
    if (!failure.empty()) return fail(failure);
    return v;
  }

  std::mutex mutex_;
  // One entry per call, in the order the threads took the lock.
  std::vector<std::string> calls_;
};

// Drops emitted events and reports that no window exists, so code under test runs without a user
// interface.
class RecordingApp final : public AppHandle {
 public:
  void emit(std::string_view, std::string) override {}
  void emit_latest(std::string_view, std::string) override {}
  // Runs the function on the calling thread before returning, so its effects are visible at once.
  // A caller must not hold a lock that the function also takes.
  void post_to_ui(std::function<void()> fn) override { fn(); }
  std::optional<NativeWindow> find_window(std::string_view) override { return std::nullopt; }
};

}  // namespace merrowin::testing
