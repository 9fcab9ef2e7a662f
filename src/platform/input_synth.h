#pragma once
// What the keyboard, mouse and cursor operations need of the input system:
// synthetic pointer and key events, typing of any text, and the pointer
// position. Coordinates are global screen points.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"

namespace merrowin::platform {

enum class PointerButton { Left, Middle, Right };

// The modifiers a shortcut can hold down. Shortcuts written for macOS say
// Command where this desktop uses Control; that mapping is the caller's.
enum class ModifierKey { Control, Alt, Shift };

enum class NamedKey {
  Return, Tab, Space, BackSpace, Escape,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Home, End, PageUp, PageDown, Left, Right, Down, Up,
};

// A key is a named key or the key that types one character.
using Key = std::variant<NamedKey, char32_t>;

struct PointerPosition {
  double x = 0;
  double y = 0;
};

class InputSynth {
 public:
  virtual ~InputSynth() = default;

  virtual Result<void> move_pointer(double x, double y) = 0;
  // Press or release at the pointer's current position.
  virtual Result<void> button(PointerButton button, bool down) = 0;
  virtual Result<void> modifier(ModifierKey key, bool down) = 0;

  // Key presses and typing answer once the focused window has read the keys,
  // where the window can confirm it. Characters the layout lacks go through
  // keys lent for the call; when the window does not confirm those in time,
  // the call fails rather than report success.

  // Presses and releases one key while the modifiers are held, in order.
  virtual Result<void> press_key(const Key& key, const std::vector<ModifierKey>& modifiers) = 0;

  // Types the text character by character, in order, including characters
  // the current keyboard layout has no key for. A text with a character that
  // no key can type is refused before any key is sent.
  virtual Result<void> type_text(const std::u32string& text) = 0;

  virtual Result<PointerPosition> pointer_position() = 0;
};

// A new connection of its own; the error says why none could be made.
Result<std::unique_ptr<InputSynth>> open_input_synth();

}  // namespace merrowin::platform
