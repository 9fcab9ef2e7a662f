#pragma once
// AT-SPI roles and action names in the "AX…" words the pages match on.

#include <atspi/atspi-constants.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace merrowin::platform::linux_impl {

// AT-SPI state sets travel as two 32-bit words; this holds both.
using StateBits = uint64_t;

inline bool has_state(StateBits states, AtspiStateType state) {
  return (states >> static_cast<unsigned>(state)) & 1u;
}

// Some words depend on states (single- or multi-line text) or on the parent
// (a menu inside the menu bar is a menu-bar item).
std::string ax_role(uint32_t role, StateBits states, uint32_t parent_role);

// The action word for an AT-SPI action name; unknown names pass unchanged.
std::string ax_action(std::string_view atspi_name);

// Elements whose value is their checked state.
bool is_checkable_role(uint32_t role);

// What a toolkit's bridge reports differently from the protocol, known from
// the application's toolkit name and version.
struct ToolkitQuirks {
  bool window_relative_extents =
      false;  // frames relative to the window, even when screen ones are asked for
  bool no_showing_state = false;      // only windows carry the showing state
  bool class_names_as_names = false;  // unnamed widgets are named after their class
};
ToolkitQuirks toolkit_quirks(std::string_view toolkit, std::string_view version);

// The name a user would say for an element: nothing for a toolkit class name
// ("GtkButton"), once for a name that repeats itself ("7 7").
std::string spoken_name(std::string_view name, const ToolkitQuirks& quirks);

// Some bridges list an action's name as an unreadable placeholder (";;");
// its name is then asked for by index.
bool is_garbled_action_name(std::string_view name);

}  // namespace merrowin::platform::linux_impl
