#include "desktop/accessibility.h"

// The permission commands: on Linux, "trusted for accessibility" means the
// session's accessibility switch is on and the accessibility bus answers;
// automation needs an X display with XTest outside Wayland as well.

#include "desktop/accessibility_text.h"
#include "platform/accessibility_session.h"

namespace merrowin::desktop::accessibility {

bool check_accessibility_permission() { return platform::accessibility_enabled(); }

bool desk_request_accessibility_permission() { return platform::enable_session_accessibility(); }

bool check_automation_permission_blocking() { return !platform::automation_problem().has_value(); }

std::string map_automation_error(std::string_view context, const platform::SessionFailure& failure) {
  if (failure.denied) return fmt::format("AUTOMATION_DENIED: {}", context);
  return fmt::format("{}: {}", context, trim(failure.detail));
}

}  // namespace merrowin::desktop::accessibility
