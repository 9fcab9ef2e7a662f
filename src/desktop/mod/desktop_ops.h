/*
 * Declares the desktop as a set of pure virtual calls, so that callers depend on no particular
 * implementation. The calls fall into two groups by the thread they run on: quick ones on the UI
 * thread, and ones that may wait on a blocking pool. Calls returning a Result can report why they
 * failed; those returning a plain bool, string or nothing have no error text to hand back.
 */
#pragma once
// The seam between the command layer and the desktop. Every desk command
// reaches exactly one of these operations; the system implementation forwards
// to the desktop areas, tests substitute a fake desktop.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/app_handle.h"
#include "base/records.h"
#include "base/result.h"
#include "desktop/mod/tts_state.h"

namespace merrowin::desktop {

class DesktopOps {
 public:
  virtual ~DesktopOps() = default;

  // Synchronous: run on the UI thread inside the dispatcher.
  virtual Result<void> speak(AppHandle& app, tts::TtsState& tts, const std::string& text) = 0;
  // Takes the same kind of state as speak, passed in by the caller, so the two must be given the
  // same object to act on the same speech.
  virtual void stop_speak(tts::TtsState& tts) = 0;
  virtual Result<void> mouse_move(double x, double y) = 0;
  virtual Result<void> configure_overlay(AppHandle& app, const std::string& label) = 0;
  // Takes the shared handle, not a plain reference, because the stream's detached thread keeps its
  // own copy after this call returns.
  virtual Result<void> start_cursor_stream(const AppHandlePtr& app) = 0;
  // desk_cursor_position holds its input connection in a thread_local, so calling it from further
  // threads would open one more connection for each.
  virtual Result<CursorPos> cursor_position() = 0;
  virtual std::string wake_status() = 0;
  virtual bool check_screen_permission() = 0;
  virtual bool request_screen_permission() = 0;
  virtual bool check_accessibility_permission() = 0;
  virtual bool request_accessibility_permission() = 0;

  // Blocking: run on the task runtime's blocking pool.
  virtual Result<void> wake_start(const AppHandlePtr& app, bool debug) = 0;
  virtual Result<void> wake_stop() = 0;
  virtual std::string wake_preauth(const AppHandlePtr& app, bool ask_again) = 0;
  virtual bool check_automation_permission() = 0;
  virtual bool enable_deep_ax(int32_t pid) = 0;
  virtual Result<std::vector<UIElement>> get_ui_elements(const std::string& app_name,
                                                         std::optional<bool> interactive_only,
                                                         std::optional<uint32_t> max_depth) = 0;
  virtual Result<std::vector<UIElement>> native_tree(int32_t pid, uint32_t max_depth) = 0;
  // Has three outcomes: a failure, a success with no element at the point, and a success with one.
  virtual Result<std::optional<HitElement>> element_at(double x, double y, std::optional<int32_t> pid) = 0;
  virtual Result<PressOutcome> press_at(double x, double y, std::optional<int32_t> pid,
                                        const std::optional<std::string>& expected_title) = 0;
  virtual Result<std::string> click_ref(const std::string& ref_id, const std::optional<std::string>& app_name) = 0;
  virtual Result<std::string> wait_for(const std::string& condition, const std::string& value,
                                       const std::optional<std::string>& app_name,
                                       std::optional<uint64_t> timeout_ms) = 0;
  // Belongs among the blocking calls because a named target app gets up to 1500 ms to take the
  // focus. If it does not, nothing is typed. Without a target, the keys go to whatever holds the
  // focus.
  virtual Result<void> type_text(const std::string& text, const std::optional<std::string>& target_app) = 0;
  // Follows the same focus rule as type_text. The combination is parsed before anything else, so
  // an unknown key fails without moving the focus.
  virtual Result<void> press_key(const std::string& combo, const std::optional<std::string>& target_app) = 0;
  virtual Result<void> mouse_click(double x, double y, std::optional<MouseButton> button,
                                   std::optional<uint32_t> click_count,
                                   const std::optional<std::vector<std::string>>& modifiers) = 0;
  // `owner`: the label of the window whose page pressed; its buttons go up when that page goes.
  virtual Result<void> mouse_down(double x, double y, std::optional<MouseButton> button,
                                  const std::optional<std::vector<std::string>>& modifiers,
                                  const std::string& owner) = 0;
  // Lets go of the buttons held for `owner` (for everyone when none is given).
  virtual void release_held_buttons(const std::optional<std::string>& owner) = 0;
  // Unlike mouse_down it names no owner, so the call does not say which page is letting go.
  virtual Result<void> mouse_up(double x, double y, std::optional<MouseButton> button,
                                const std::optional<std::vector<std::string>>& modifiers) = 0;
  virtual Result<void> mouse_drag(double from_x, double from_y, double to_x, double to_y,
                                  std::optional<uint64_t> duration_ms) = 0;
  virtual Result<std::vector<WindowInfo>> list_windows(const std::optional<std::string>& app_filter) = 0;
  virtual Result<std::vector<AppInfo>> list_apps() = 0;
  virtual Result<void> focus_window(const std::string& app_name, const std::optional<std::string>& window_title) = 0;
  virtual Result<void> open_app(const std::string& name) = 0;
  // An unset force can be told apart from an explicit false.
  virtual Result<void> close_app(const std::string& name, std::optional<bool> force) = 0;
  virtual Result<std::vector<CaptureTargetInfo>> list_capture_targets() = 0;
  virtual CaptureProbe capture_probe() = 0;
  // preset_setting gives the width limit, format and quality for a preset: Medium, for instance,
  // is JPEG at most 1280 pixels wide.
  virtual Result<ScreenshotResult> capture(CaptureMode mode, std::optional<uint32_t> window_id,
                                           const std::optional<CaptureRegion>& region,
                                           CompressionPreset compression) = 0;
  // The kind goes with the id because capture_targets lists displays and windows from separate
  // sources, as "display" or "window", and their ids may coincide.
  virtual Result<ScreenshotResult> capture_target_thumbnail(const std::string& kind, uint32_t id) = 0;
};

}  // namespace merrowin::desktop
