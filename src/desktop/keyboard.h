#pragma once
// Synthetic keyboard input.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "base/records.h"
#include "base/result.h"
#include "platform/input_synth.h"

namespace merrowin::desktop::keyboard {

Result<void> type_text_blocking(const std::string& text, const std::optional<std::string>& target_app);
Result<void> press_key_blocking(const std::string& combo, const std::optional<std::string>& target_app);

// A key combination such as "cmd+shift+t": the modifiers in the order given
// and the key.
struct KeyCombo {
  std::vector<platform::ModifierKey> modifiers;
  platform::Key key;
};

// The modifier one part of a combination names, if any. Shortcuts are
// written with macOS names; Command means Control on this desktop.
std::optional<platform::ModifierKey> modifier_phrase(std::string_view part);

// Fails with "Unknown key: " and the key as given when the key is neither one
// ASCII character nor a named key.
Result<KeyCombo> parse_combo(std::string_view combo);

// UTF-8 to code points; a broken sequence becomes U+FFFD.
std::u32string decode_utf8(std::string_view text);

}  // namespace merrowin::desktop::keyboard
