/*
 * Connects the DesktopOps interface to the functions that do the work in the accessibility,
 * cursor, keyboard, mouse, overlay, screen, tts, wake and windows namespaces. Each method passes
 * its arguments straight on and returns the answer unchanged, errors included, on the calling
 * thread. No thread is switched here, so a caller has to choose a suitable one, above all for the
 * calls that sleep or wait. make_system_desktop is the way in, as the class itself is private to
 * this code.
 */
#include "desktop/system_desktop.h"

#include "desktop/accessibility.h"
#include "desktop/cursor.h"
#include "desktop/keyboard.h"
#include "desktop/mouse.h"
#include "desktop/overlay.h"
#include "desktop/screen.h"
#include "desktop/tts.h"
#include "desktop/wake.h"
#include "desktop/windows.h"

namespace merrowin::desktop {
namespace {

// Has no fields: state is either handed in, like TtsState, or kept behind the called functions,
// like the record of held buttons. Optional arguments are forwarded unfilled, so a default is
// chosen by the function called and not here.
class SystemDesktop final : public DesktopOps {
 public:
  // The speech state belongs to the caller; speak and stop_speak act on the same child only when
  // given the same object.
  Result<void> speak(AppHandle& app, tts::TtsState& state, const std::string& text) override {
    return tts::desk_speak(app, state, text);
  }
  void stop_speak(tts::TtsState& state) override { tts::kill_current(state); }
  // The input connection behind this is kept per thread, so calls are best made from one thread;
  // each further thread opens its own.
  Result<void> mouse_move(double x, double y) override { return mouse::desk_mouse_move(x, y); }
  Result<void> configure_overlay(AppHandle& app, const std::string& label) override {
    return overlay::desk_configure_overlay(app, label);
  }
  Result<void> start_cursor_stream(const AppHandlePtr& app) override { return cursor::desk_start_cursor_stream(app); }
  Result<CursorPos> cursor_position() override { return cursor::desk_cursor_position(); }
  std::string wake_status() override { return wake::desk_wake_status(); }
  // The namespace qualifier is needed: a bare check_screen_permission() would find this method and
  // call itself without end. The same goes for the other methods that share a name with their
  // target.
  bool check_screen_permission() override { return screen::check_screen_permission(); }
  // Comes down to the same one-pixel grab as the check, so it gives the same kind of answer and
  // waits for no consent.
  bool request_screen_permission() override { return screen::request_screen_permission(); }
  bool check_accessibility_permission() override { return accessibility::check_accessibility_permission(); }
  bool request_accessibility_permission() override {
    return accessibility::desk_request_accessibility_permission();
  }

  Result<void> wake_start(const AppHandlePtr& app, bool debug) override { return wake::wake_start_blocking(app, debug); }
  Result<void> wake_stop() override { return wake::wake_stop_blocking(); }
  std::string wake_preauth(const AppHandlePtr& app, bool ask_again) override {
    return wake::wake_preauth_blocking(app, ask_again);
  }
  bool check_automation_permission() override { return accessibility::check_automation_permission_blocking(); }
  bool enable_deep_ax(int32_t pid) override { return accessibility::enable_deep_ax(pid); }
  Result<std::vector<UIElement>> get_ui_elements(const std::string& app_name, std::optional<bool> interactive_only,
                                                 std::optional<uint32_t> max_depth) override {
    return accessibility::get_ui_elements_blocking(app_name, interactive_only, max_depth);
  }
  Result<std::vector<UIElement>> native_tree(int32_t pid, uint32_t max_depth) override {
    return accessibility::native_tree(pid, max_depth);
  }
  Result<std::optional<HitElement>> element_at(double x, double y, std::optional<int32_t> pid) override {
    return accessibility::element_at(x, y, pid);
  }
  Result<PressOutcome> press_at(double x, double y, std::optional<int32_t> pid,
                                const std::optional<std::string>& expected_title) override {
    return accessibility::press_at(x, y, pid, expected_title);
  }
  Result<std::string> click_ref(const std::string& ref_id, const std::optional<std::string>& app_name) override {
    return accessibility::click_ref_blocking(ref_id, app_name);
  }
  Result<std::string> wait_for(const std::string& condition, const std::string& value,
                               const std::optional<std::string>& app_name,
                               std::optional<uint64_t> timeout_ms) override {
    return accessibility::wait_for_blocking(condition, value, app_name, timeout_ms);
  }
  Result<void> type_text(const std::string& text, const std::optional<std::string>& target_app) override {
    return keyboard::type_text_blocking(text, target_app);
  }
  Result<void> press_key(const std::string& combo, const std::optional<std::string>& target_app) override {
    return keyboard::press_key_blocking(combo, target_app);
  }
  // Sleeps on the calling thread: a single click takes at least 40 + 40 + 10 = 90 ms, a double
  // click 90 + 50 + 10 = 150 ms.
  Result<void> mouse_click(double x, double y, std::optional<MouseButton> button, std::optional<uint32_t> click_count,
                           const std::optional<std::vector<std::string>>& modifiers) override {
    return mouse::mouse_click_blocking(x, y, button, click_count, modifiers);
  }
  Result<void> mouse_down(double x, double y, std::optional<MouseButton> button,
                          const std::optional<std::vector<std::string>>& modifiers,
                          const std::string& owner) override {
    // `longest_hold` is left out, so the default kLongestHold applies and the timer fires after
    // one minute.
    return mouse::mouse_down_blocking(x, y, button, modifiers, owner);
  }
  // An absent owner releases every recorded button, while an empty string matches only holds
  // recorded with an empty owner.
  void release_held_buttons(const std::optional<std::string>& owner) override {
    mouse::release_held_buttons(owner);
  }
  Result<void> mouse_up(double x, double y, std::optional<MouseButton> button,
                        const std::optional<std::vector<std::string>>& modifiers) override {
    return mouse::mouse_up_blocking(x, y, button, modifiers);
  }
  // Keeps its thread for the whole drag: about 300 ms without a duration, while 1000 ms is spread
  // as 20 pauses of 50 ms.
  Result<void> mouse_drag(double from_x, double from_y, double to_x, double to_y,
                          std::optional<uint64_t> duration_ms) override {
    return mouse::mouse_drag_blocking(from_x, from_y, to_x, to_y, duration_ms);
  }
  Result<std::vector<WindowInfo>> list_windows(const std::optional<std::string>& app_filter) override {
    return windows::list_windows_blocking(app_filter);
  }
  Result<std::vector<AppInfo>> list_apps() override { return windows::list_apps_blocking(); }
  Result<void> focus_window(const std::string& app_name, const std::optional<std::string>& window_title) override {
    return windows::focus_window_blocking(app_name, window_title);
  }
  Result<void> open_app(const std::string& name) override { return windows::open_app_blocking(name); }
  Result<void> close_app(const std::string& name, std::optional<bool> force) override {
    return windows::close_app_blocking(name, force);
  }
  Result<std::vector<CaptureTargetInfo>> list_capture_targets() override {
    return screen::list_capture_targets_blocking();
  }
  // Not a Result: a screen that cannot be captured comes back as an ordinary CaptureProbe with the
  // reason in it.
  CaptureProbe capture_probe() override { return screen::capture_probe_blocking(); }
  Result<ScreenshotResult> capture(CaptureMode mode, std::optional<uint32_t> window_id,
                                   const std::optional<CaptureRegion>& region, CompressionPreset compression) override {
    return screen::capture(mode, window_id, region, compression);
  }
  Result<ScreenshotResult> capture_target_thumbnail(const std::string& kind, uint32_t id) override {
    return screen::capture_target_thumbnail_blocking(kind, id);
  }
};

}  // namespace

// The caller owns the object. A second one would not be independent, since held mouse buttons are
// recorded once for the whole process.
std::unique_ptr<DesktopOps> make_system_desktop() { return std::make_unique<SystemDesktop>(); }

}  // namespace merrowin::desktop
