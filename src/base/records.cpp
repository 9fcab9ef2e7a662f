#include "base/records.h"

#include <array>

#include "base/json_values.h"

namespace merrowin::desktop {
namespace {

Json optional_string(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// Reads the fields of one JSON object by name. Unknown keys are skipped;
// duplicates never reach here because the text was parsed strictly.
class ObjectReader {
 public:
  ObjectReader(const Json& json, std::string_view record) : json_(json), record_(record) {}

  Result<void> check_object() const {
    if (json_.is_object()) return {};
    return fail("invalid type: {}, expected struct {}", describe_json_value(json_), record_);
  }

  template <typename Convert>
  auto required(const char* key, Convert convert) const -> decltype(convert(std::declval<const Json&>())) {
    auto it = json_.find(key);
    if (it == json_.end()) return fail("missing field `{}`", key);
    auto value = convert(*it);
    if (!value.ok()) return fail("{} at field `{}`", value.error(), key);
    return value;
  }

  template <typename Convert>
  auto optional(const char* key, Convert convert) const
      -> Result<std::optional<std::decay_t<decltype(convert(std::declval<const Json&>()).value())>>> {
    using T = std::decay_t<decltype(convert(std::declval<const Json&>()).value())>;
    auto it = json_.find(key);
    if (it == json_.end() || it->is_null()) return std::optional<T>{};
    auto value = convert(*it);
    if (!value.ok()) return fail("{} at field `{}`", value.error(), key);
    return std::optional<T>{std::move(value).value()};
  }

 private:
  const Json& json_;
  std::string_view record_;
};

Result<ElementPosition> read_position(const Json& json) {
  ObjectReader r(json, "ElementPosition");
  MW_TRY_VOID(r.check_object());
  ElementPosition p;
  p.x = MW_TRY(r.required("x", json_to_f64));
  p.y = MW_TRY(r.required("y", json_to_f64));
  return p;
}

Result<ElementSize> read_size(const Json& json) {
  ObjectReader r(json, "ElementSize");
  MW_TRY_VOID(r.check_object());
  ElementSize s;
  s.width = MW_TRY(r.required("width", json_to_f64));
  s.height = MW_TRY(r.required("height", json_to_f64));
  return s;
}

Result<std::vector<UIElement>> read_ui_element_array(const Json& json) {
  if (!json.is_array()) return fail("invalid type: {}, expected a sequence", describe_json_value(json));
  std::vector<UIElement> out;
  out.reserve(json.size());
  for (const auto& item : json) out.push_back(MW_TRY(read_ui_element(item)));
  return out;
}

template <typename T, typename Read>
Result<std::vector<T>> read_list(std::string_view text, Read read) {
  auto parsed = MW_TRY(parse_json_strict(text));
  if (!parsed.is_array()) return fail("invalid type: {}, expected a sequence", describe_json_value(parsed));
  std::vector<T> out;
  out.reserve(parsed.size());
  for (const auto& item : parsed) out.push_back(MW_TRY(read(item)));
  return out;
}

template <typename E, std::size_t N>
Result<E> read_enum(const Json& json, const std::array<const char*, N>& words) {
  if (!json.is_string()) {
    return fail("invalid type: {}, expected one of {}", describe_json_value(json),
                fmt::format("`{}`", fmt::join(words, "`, `")));
  }
  const auto& text = json.get_ref<const std::string&>();
  for (std::size_t i = 0; i < N; ++i) {
    if (text == words[i]) return static_cast<E>(i);
  }
  return fail("unknown variant `{}`, expected one of {}", echo(text),
              fmt::format("`{}`", fmt::join(words, "`, `")));
}

constexpr std::array<const char*, 3> kMouseButtons{"left", "right", "center"};
constexpr std::array<const char*, 5> kCaptureModes{"full_screen", "window", "region", "active_display",
                                                   "display"};
constexpr std::array<const char*, 4> kPresets{"none", "low", "medium", "high"};

}  // namespace

Json to_json(const ElementPosition& v) { return Json{{"x", v.x}, {"y", v.y}}; }
Json to_json(const ElementSize& v) { return Json{{"width", v.width}, {"height", v.height}}; }

Json to_json(const UIElement& v) {
  Json children = Json::array();
  for (const auto& child : v.children) children.push_back(to_json(child));
  Json j = Json::object();
  j["ref_id"] = optional_string(v.ref_id);
  j["role"] = v.role;
  j["role_description"] = optional_string(v.role_description);
  j["title"] = optional_string(v.title);
  j["value"] = optional_string(v.value);
  j["interactive"] = v.interactive;
  j["position"] = v.position ? to_json(*v.position) : Json(nullptr);
  j["size"] = v.size ? to_json(*v.size) : Json(nullptr);
  j["actions"] = v.actions;
  j["children"] = std::move(children);
  return j;
}

Json to_json(const HitElement& v) {
  Json j = Json::object();
  j["role"] = v.role;
  j["title"] = optional_string(v.title);
  j["interactive"] = v.interactive;
  j["x"] = v.x;
  j["y"] = v.y;
  j["width"] = v.width;
  j["height"] = v.height;
  return j;
}

Json to_json(const std::optional<HitElement>& v) { return v ? to_json(*v) : Json(nullptr); }

Json to_json(const PressOutcome& v) {
  Json j = Json::object();
  j["pressed"] = v.pressed;
  j["reason"] = optional_string(v.reason);
  j["element"] = to_json(v.element);
  return j;
}

Json to_json(const AppInfo& v) {
  Json j = Json::object();
  j["name"] = v.name;
  j["bundle_id"] = optional_string(v.bundle_id);
  j["pid"] = v.pid;
  j["is_frontmost"] = v.is_frontmost;
  return j;
}

Json to_json(const WindowInfo& v) {
  Json j = Json::object();
  j["window_id"] = v.window_id;
  j["app_name"] = v.app_name;
  j["title"] = v.title;
  j["x"] = v.x;
  j["y"] = v.y;
  j["width"] = v.width;
  j["height"] = v.height;
  j["is_on_screen"] = v.is_on_screen;
  return j;
}

Json to_json(const CaptureTargetInfo& v) {
  Json j = Json::object();
  j["kind"] = v.kind;
  j["id"] = v.id;
  j["app_name"] = v.app_name;
  j["title"] = v.title;
  j["x"] = v.x;
  j["y"] = v.y;
  j["width"] = v.width;
  j["height"] = v.height;
  j["is_main"] = v.is_main;
  return j;
}

Json to_json(const CaptureProbe& v) {
  Json j = Json::object();
  j["ok"] = v.ok;
  j["width"] = v.width;
  j["height"] = v.height;
  j["detail"] = optional_string(v.detail);
  return j;
}

Json to_json(const ScreenshotResult& v) {
  Json j = Json::object();
  j["data"] = v.data;
  j["mime_type"] = v.mime_type;
  j["width"] = v.width;
  j["height"] = v.height;
  j["origin_x"] = v.origin_x;
  j["origin_y"] = v.origin_y;
  j["logical_width"] = v.logical_width;
  j["logical_height"] = v.logical_height;
  return j;
}

Json to_json(const CursorPos& v) { return Json{{"x", v.x}, {"y", v.y}}; }

namespace {
template <typename T>
std::string write_list(const std::vector<T>& items) {
  Json array = Json::array();
  for (const auto& item : items) array.push_back(to_json(item));
  // Page input may carry invalid UTF-8 (window titles, element values): replace, never throw.
  return array.dump(-1, ' ', false, Json::error_handler_t::replace);
}
std::string write_one(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }
}  // namespace

std::string write_press_outcome_reply(const PressOutcome& v) { return write_one(to_json(v)); }
std::string write_app_list_reply(const std::vector<AppInfo>& v) { return write_list(v); }
std::string write_capture_target_list_reply(const std::vector<CaptureTargetInfo>& v) { return write_list(v); }
std::string write_ui_element_list_reply(const std::vector<UIElement>& v) { return write_list(v); }
std::string write_window_list_reply(const std::vector<WindowInfo>& v) { return write_list(v); }
std::string write_capture_probe_reply(const CaptureProbe& v) { return write_one(to_json(v)); }
std::string write_screenshot_reply(const ScreenshotResult& v) { return write_one(to_json(v)); }

Result<UIElement> read_ui_element(const Json& json) {
  ObjectReader r(json, "UIElement");
  MW_TRY_VOID(r.check_object());
  UIElement e;
  e.ref_id = MW_TRY(r.optional("ref_id", json_to_string));
  e.role = MW_TRY(r.required("role", json_to_string));
  e.role_description = MW_TRY(r.optional("role_description", json_to_string));
  e.title = MW_TRY(r.optional("title", json_to_string));
  e.value = MW_TRY(r.optional("value", json_to_string));
  e.interactive = MW_TRY(r.required("interactive", json_to_bool));
  e.position = MW_TRY(r.optional("position", read_position));
  e.size = MW_TRY(r.optional("size", read_size));
  e.actions = MW_TRY(r.required("actions", json_to_string_list));
  e.children = MW_TRY(r.required("children", read_ui_element_array));
  return e;
}

Result<AppInfo> read_app_info(const Json& json) {
  ObjectReader r(json, "AppInfo");
  MW_TRY_VOID(r.check_object());
  AppInfo a;
  a.name = MW_TRY(r.required("name", json_to_string));
  a.bundle_id = MW_TRY(r.optional("bundle_id", json_to_string));
  a.pid = MW_TRY(r.required("pid", json_to_u32));
  a.is_frontmost = MW_TRY(r.required("is_frontmost", json_to_bool));
  return a;
}

Result<WindowInfo> read_window_info(const Json& json) {
  ObjectReader r(json, "WindowInfo");
  MW_TRY_VOID(r.check_object());
  WindowInfo w;
  w.window_id = MW_TRY(r.required("window_id", json_to_u32));
  w.app_name = MW_TRY(r.required("app_name", json_to_string));
  w.title = MW_TRY(r.required("title", json_to_string));
  w.x = MW_TRY(r.required("x", json_to_f64));
  w.y = MW_TRY(r.required("y", json_to_f64));
  w.width = MW_TRY(r.required("width", json_to_f64));
  w.height = MW_TRY(r.required("height", json_to_f64));
  w.is_on_screen = MW_TRY(r.required("is_on_screen", json_to_bool));
  return w;
}

Result<CaptureRegion> read_capture_region(const Json& json) {
  ObjectReader r(json, "CaptureRegion");
  MW_TRY_VOID(r.check_object());
  CaptureRegion c;
  c.x = MW_TRY(r.required("x", json_to_f64));
  c.y = MW_TRY(r.required("y", json_to_f64));
  c.width = MW_TRY(r.required("width", json_to_f64));
  c.height = MW_TRY(r.required("height", json_to_f64));
  return c;
}

Result<MouseButton> read_mouse_button(const Json& json) { return read_enum<MouseButton>(json, kMouseButtons); }
Result<CaptureMode> read_capture_mode(const Json& json) { return read_enum<CaptureMode>(json, kCaptureModes); }
Result<CompressionPreset> read_compression_preset(const Json& json) {
  return read_enum<CompressionPreset>(json, kPresets);
}

Result<std::vector<UIElement>> read_ui_element_list(std::string_view text) {
  return read_list<UIElement>(text, read_ui_element);
}
Result<std::vector<AppInfo>> read_app_info_list(std::string_view text) {
  return read_list<AppInfo>(text, read_app_info);
}
Result<std::vector<WindowInfo>> read_window_info_list(std::string_view text) {
  return read_list<WindowInfo>(text, read_window_info);
}

const char* to_string(MouseButton v) { return kMouseButtons[static_cast<std::size_t>(v)]; }
const char* to_string(CaptureMode v) { return kCaptureModes[static_cast<std::size_t>(v)]; }
const char* to_string(CompressionPreset v) { return kPresets[static_cast<std::size_t>(v)]; }

}  // namespace merrowin::desktop
