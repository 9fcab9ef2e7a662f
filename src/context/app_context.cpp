/*
 * Assembles the application context from compiled-in values and answers permission questions about
 * it. build_app_context fills the configuration and the capability, checks the version, the
 * development address and the label patterns, then the icon's size, and throws
 * std::invalid_argument at the first one that does not fit, so a caller never receives a partly
 * checked context. The finished capability is plain data: applies_to matches a window label
 * against its patterns, grants looks up an operation, and neither consults the other.
 */
#include "context/app_context.h"

#include <regex>
#include <stdexcept>

#include "context/build_settings.h"

namespace merrowin::context {
namespace {

// The asset generator decodes the icon with its own constant of the same value, so the two have to
// change together.
constexpr int kIconSide = 32;

// The whole text has to match: "1.9.0" and "1.9.0-beta.1" pass, while "1.9" and "01.9.0" throw.
// The static regex is compiled once, on the first call.
void require_semver(const std::string& version) {
  static const std::regex semver(R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$)");
  if (!std::regex_match(version, semver)) throw std::invalid_argument("invalid version: " + version);
}

void require_address(const std::string& url) {
  if (url.empty()) return;
  static const std::regex http(R"(^https?://[A-Za-z0-9.\-]+(:\d{1,5})?(/.*)?$)");
  if (!std::regex_match(url, http)) throw std::invalid_argument("invalid development address: " + url);
}

// An empty pattern throws too, because the expression needs at least one character.
void require_label_pattern(const std::string& pattern) {
  static const std::regex label(R"(^[A-Za-z0-9\-_/:*]+$)");
  if (!std::regex_match(pattern, label)) throw std::invalid_argument("invalid window label pattern: " + pattern);
}

AppConfig make_config() {
  AppConfig config;
  config.product_name = "Merrowin";
  config.version = "1.9.0";
  config.identifier = "com.caldenmoor.merrowin";
  config.dev_url = kDevUrl;
  WindowConfig main;
  main.label = "main";
  main.title = "Merrowin";
  main.url = "index.html";
  main.width = 860;
  main.height = 640;
  main.min_width = 760;
  main.min_height = 560;
  main.center = true;
  main.hidden_title = true;
  main.title_bar_overlay = true;
  config.windows.push_back(main);
  config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
  config.bundle.external_bin = {"binaries/merrowin-wake-helper"};
  // An empty endpoint text becomes an empty list rather than a list holding one empty address. The
  // pointer itself must not be null, since its first character is read.
  config.plugins["updater"] = {
      {"dialog", false},
      {"endpoints", *kUpdaterEndpoint ? Json::array({kUpdaterEndpoint}) : Json::array()},
      {"pubkey", kUpdaterPubkey},
  };
  return config;
}

Capability make_capability() {
  Capability c;
  c.identifier = "default";
  // None of these holds a '*', so each covers exactly one label: applies_to answers false for
  // "overlay-4" until it is added here.
  c.windows = {"card", "handle", "main", "overlay", "overlay-1", "overlay-2", "overlay-3"};
  c.local_only = true;
  // Operations are granted per area, so "show" under "window" says nothing about "show" under
  // "notification". Names are compared whole and case-sensitively.
  c.permissions = {
      {"app",
       {"version", "name", "identifier", "bundle_type", "framework_version", "register_listener", "remove_listener",
        "supports_multiple_windows"}},
      {"event", {"listen", "unlisten", "emit", "emit_to"}},
      {"window",
       {"get_all_windows", "available_monitors", "current_monitor", "primary_monitor", "monitor_from_point",
        "cursor_position", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
        "title", "theme", "activity_name", "scene_identifier", "is_always_on_top", "is_closable",
        "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "internal_toggle_maximize", "show",
        "hide", "close", "destroy", "unminimize", "set_focus", "set_position", "set_size", "set_always_on_top",
        "set_ignore_cursor_events", "set_visible_on_all_workspaces", "start_dragging", "set_drawn_region"}},
      {"webview",
       {"create_webview_window", "get_all_webviews", "webview_position", "webview_size",
        "internal_toggle_devtools"}},
      {"dialog", {"message", "open", "save"}},
      {"fs",
       {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
        "read_text_file_lines_next", "write_text_file", "stat", "rename"}},
      {"global-shortcut", {"register", "unregister", "is_registered"}},
      {"clipboard", {"read_text", "write_text", "clear"}},
      {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
      {"menu",
       {"new", "create_default", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
        "text", "set_text", "is_enabled", "set_enabled", "is_checked", "set_checked", "set_accelerator",
        "set_icon", "set_as_app_menu", "set_as_window_menu", "set_as_help_menu_for_nsapp",
        "set_as_windows_menu_for_nsapp"}},
      {"notification",
       {"notify", "show", "batch", "cancel", "get_active", "get_pending", "remove_active",
        "is_permission_granted", "request_permission", "permission_state", "check_permissions",
        "register_listener", "register_action_types", "create_channel", "delete_channel", "list_channels"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"process", {"exit", "restart"}},
      {"resources", {"close"}},
      {"tray",
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
        "set_visible"}},
      {"updater", {"check", "download", "install", "download_and_install"}},
      // The sign-in record lives in the system's secret store rather than page storage.
      {"secure-store", {"get", "set", "delete"}},
  };
  c.open_url_patterns = {"mailto:*", "tel:*", "http://*", "https://*", "x-apple.systempreferences:*"};
  // AppLocalData stands in both lists, so text written there can be read back; the other four
  // folders are listed for reading only.
  c.fs_read_dirs = {BaseDir::AppConfig, BaseDir::AppData, BaseDir::AppLocalData, BaseDir::AppCache,
                    BaseDir::AppLog};
  c.fs_write_dirs = {BaseDir::AppLocalData};
  return c;
}

}  // namespace

// Matches the whole label by recursion, one pattern character at a time. For "overlay-*" and
// "overlay-2", eight literal characters are peeled off, then '*' faces "2": skipping nothing
// leaves "2" unmatched, skipping one character leaves both sides empty, which is a match.
bool label_pattern_matches(std::string_view pattern, std::string_view label) {
  if (pattern.empty()) return label.empty();
  if (pattern[0] == '*') {
    // The bound includes label.size() so that '*' can swallow the entire rest; with '<' a final
    // '*' would match nothing.
    for (size_t i = 0; i <= label.size(); ++i)
      if (label_pattern_matches(pattern.substr(1), label.substr(i))) return true;
    return false;
  }
  // The emptiness test comes first because label[0] may not be read on an empty view.
  return !label.empty() && pattern[0] == label[0] && label_pattern_matches(pattern.substr(1), label.substr(1));
}

// One matching pattern is enough; an empty pattern list applies to no window.
bool Capability::applies_to(std::string_view label) const {
  for (const auto& pattern : windows)
    if (label_pattern_matches(pattern, label)) return true;
  return false;
}

// An unknown area answers false. The map's transparent comparison finds the area without a copy,
// but the inner set has the default one and needs a std::string. The window label plays no part
// here, so callers have to ask applies_to separately.
bool Capability::grants(std::string_view area, std::string_view operation) const {
  auto it = permissions.find(area);
  return it != permissions.end() && it->second.count(std::string(operation)) > 0;
}

AppContext build_app_context(EmbeddedAssetSet assets) {
  AppConfig config = make_config();
  require_semver(config.version);
  require_address(config.dev_url);
  Capability capability = make_capability();
  for (const auto& pattern : capability.windows) require_label_pattern(pattern);

  // 32 * 32 * 4 = 4096 bytes are expected. Icon keeps a view of them, not a copy, which works
  // because the generated array lives as long as the process.
  auto icon_bytes = default_window_icon_rgba();
  if (icon_bytes.size() != static_cast<size_t>(kIconSide * kIconSide * 4))
    throw std::invalid_argument("default window icon is not 32x32 RGBA");

  // Copies the version while config still holds it; the return below moves config away.
  PackageInfo package{"ravomerrowin", config.version, "Caldenmoor",
                      "Merrowin \u2014 a cursor-companion AI tutor by Caldenmoor"};
  return AppContext{std::move(config), std::move(package), Icon{kIconSide, kIconSide, icon_bytes},
                    AssetProvider(std::move(assets)), std::move(capability)};
}

AppContext run_context_builder(EmbeddedAssetSet assets) { return build_app_context(std::move(assets)); }

}  // namespace merrowin::context
