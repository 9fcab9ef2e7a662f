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

}  // namespace merrowin::platform::linux_impl
