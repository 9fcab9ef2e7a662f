#pragma once
// The tray icon and its three-item menu.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "context/app_context.h"
#include "base/records.h"
#include "base/result.h"

typedef struct _GdkPixbuf GdkPixbuf;

namespace merrowin::framework {
class Application;
}

namespace merrowin {

struct TrayItem {
  std::string_view id;
  std::string_view text;
};

inline constexpr TrayItem kTrayItems[] = {
    {"open", "Open Merrowin"},
    {"toggle_overlay", "Toggle Buddy"},
    {"quit", "Quit"},
};
inline constexpr const char* kTrayTooltip = "Merrowin";
inline constexpr const char* kTrayToggleEvent = "tray-toggle-overlay";

// The setup hook: builds the tray icon and its menu.
Result<void> build_tray(framework::Application& app);

void on_tray_menu_event(framework::Application& app, std::string_view id);

// What the menu shows, as {items: [{id, text, enabled}], tooltip, icon}; for tests where no tray host runs.
desktop::Json tray_description();
// Clicks a menu item as the user would; false when there is no such item.
bool activate_tray_item(std::string_view id);

// The emblem decoded, or, when it does not decode, the default window icon
// (after one line on standard error). Null when neither is there.
GdkPixbuf* tray_icon_image(std::span<const uint8_t> emblem_png, const context::Icon& fallback);

}  // namespace merrowin
