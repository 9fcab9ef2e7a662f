#pragma once
// The records and enumerations that cross the command boundary, with their
// JSON forms. Writers emit every key in declaration order (absent values as
// null, non-finite numbers as null); readers are strict: duplicate keys,
// missing required keys and mistyped values fail the whole read.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace merrowin::desktop {

using Json = nlohmann::ordered_json;

struct ElementPosition {
  double x = 0;
  double y = 0;
};

struct ElementSize {
  double width = 0;
  double height = 0;
};

struct UIElement {
  std::optional<std::string> ref_id;
  std::string role;
  std::optional<std::string> role_description;
  std::optional<std::string> title;
  std::optional<std::string> value;
  bool interactive = false;
  std::optional<ElementPosition> position;
  std::optional<ElementSize> size;
  std::vector<std::string> actions;
  std::vector<UIElement> children;
};

struct HitElement {
  std::string role;
  std::optional<std::string> title;
  bool interactive = false;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct PressOutcome {
  bool pressed = false;
  std::optional<std::string> reason;
  std::optional<HitElement> element;
};

struct AppInfo {
  std::string name;
  std::optional<std::string> bundle_id;
  uint32_t pid = 0;
  bool is_frontmost = false;
};

struct WindowInfo {
  uint32_t window_id = 0;
  std::string app_name;
  std::string title;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool is_on_screen = false;
};

struct CaptureTargetInfo {
  std::string kind;  // "display" or "window"
  uint32_t id = 0;
  std::string app_name;
  std::string title;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool is_main = false;
};

struct CaptureRegion {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct CaptureProbe {
  bool ok = false;
  uint32_t width = 0;
  uint32_t height = 0;
  std::optional<std::string> detail;
};

struct ScreenshotResult {
  std::string data;  // standard base64 with padding
  std::string mime_type;
  uint32_t width = 0;
  uint32_t height = 0;
  double origin_x = 0;
  double origin_y = 0;
  double logical_width = 0;
  double logical_height = 0;
};

struct CursorPos {
  double x = 0;
  double y = 0;
};

enum class MouseButton { Left, Right, Center };
enum class CaptureMode { FullScreen, Window, Region, ActiveDisplay, Display };
enum class CompressionPreset { None, Low, Medium, High };

// Writers: one JSON object per record, keys in declaration order.
Json to_json(const ElementPosition& v);
Json to_json(const ElementSize& v);
Json to_json(const UIElement& v);
Json to_json(const HitElement& v);
Json to_json(const PressOutcome& v);
Json to_json(const AppInfo& v);
Json to_json(const WindowInfo& v);
Json to_json(const CaptureTargetInfo& v);
Json to_json(const CaptureProbe& v);
Json to_json(const ScreenshotResult& v);
Json to_json(const CursorPos& v);
Json to_json(const std::optional<HitElement>& v);

// Reply writers: the complete JSON text of a command's reply.
std::string write_press_outcome_reply(const PressOutcome& v);
std::string write_app_list_reply(const std::vector<AppInfo>& v);
std::string write_capture_target_list_reply(const std::vector<CaptureTargetInfo>& v);
std::string write_ui_element_list_reply(const std::vector<UIElement>& v);
std::string write_window_list_reply(const std::vector<WindowInfo>& v);
std::string write_capture_probe_reply(const CaptureProbe& v);
std::string write_screenshot_reply(const ScreenshotResult& v);

// Readers of already-parsed JSON values. Errors name the key or value at fault.
Result<UIElement> read_ui_element(const Json& json);
Result<AppInfo> read_app_info(const Json& json);
Result<WindowInfo> read_window_info(const Json& json);
Result<CaptureRegion> read_capture_region(const Json& json);
Result<MouseButton> read_mouse_button(const Json& json);
Result<CaptureMode> read_capture_mode(const Json& json);
Result<CompressionPreset> read_compression_preset(const Json& json);

// Readers of script output: the whole text, trimmed, must be one JSON array of objects.
Result<std::vector<UIElement>> read_ui_element_list(std::string_view text);
Result<std::vector<AppInfo>> read_app_info_list(std::string_view text);
Result<std::vector<WindowInfo>> read_window_info_list(std::string_view text);

const char* to_string(MouseButton v);
const char* to_string(CaptureMode v);
const char* to_string(CompressionPreset v);

}  // namespace merrowin::desktop
