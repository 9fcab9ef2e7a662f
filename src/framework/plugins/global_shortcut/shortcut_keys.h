#pragma once
// Shortcut texts as the pages write them ("CommandOrControl+Shift+Space")
// turned into X11 modifier masks and a key symbol. On Linux
// "CommandOrControl" is Control; "Command", "Super" and "Meta" are the Super key.

#include <string>
#include <string_view>

#include "base/result.h"

namespace merrowin::framework::plugins::global_shortcut {

struct Accelerator {
  unsigned modifiers = 0;    // X11 masks: ShiftMask, ControlMask, Mod1Mask (Alt), Mod4Mask (Super)
  unsigned long keysym = 0;  // X11 KeySym
  bool operator==(const Accelerator&) const = default;
};

Result<Accelerator> parse_shortcut(std::string_view text);

}  // namespace merrowin::framework::plugins::global_shortcut
