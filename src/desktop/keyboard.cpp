#include "desktop/keyboard.h"

#include "desktop/accessibility.h"
#include "desktop/windows.h"
#include "platform/accessibility_session.h"
#include "platform/accessibility_tree.h"

namespace merrowin::desktop::keyboard {
namespace {

// How long a named app gets to take the keyboard focus before nothing is sent.
constexpr auto kFocusTimeout = std::chrono::milliseconds(1500);

// With a target app, its window must hold the focus first: keys never go to
// whatever window happens to be in front instead.
Result<void> focus_target(const std::optional<std::string>& target_app, const char* context) {
  if (!target_app) return {};
  auto focused = windows::activate_app_for_input(*target_app, kFocusTimeout);
  if (!focused.ok()) return fail("{}: {}", context, focused.error());
  return {};
}

// Keys are sent only where the desktop lets this program send them: a
// Wayland session or a missing display refuses, and says so in the form the
// pages recognise instead of pretending success.
Result<void> check_input_allowed(const char* context) {
  if (auto problem = platform::input_problem()) return fail(accessibility::map_automation_error(context, *problem));
  return {};
}

// The paste shortcut as the pages press it: "cmd+v", Control+V on this desktop.
bool is_paste(const KeyCombo& combo) {
  const auto* character = std::get_if<char32_t>(&combo.key);
  return character && (*character == U'v' || *character == U'V') &&
         combo.modifiers == std::vector{platform::ModifierKey::Control};
}

// Pastes with the key the focused widget takes: a terminal reads Control+V
// as a key of its own and pastes with Control+Shift+V.
void paste_as_the_focus_does(KeyCombo& combo) {
  if (!is_paste(combo)) return;
  auto front = windows::frontmost_app();
  if (!front || front->pid == 0) return;
  const bool terminal = platform::with_accessibility([&](platform::AccessibilityTree& tree) {
    auto app = tree.application(static_cast<int32_t>(front->pid));
    return app.has_value() && tree.focus_is_terminal(*app);
  });
  if (terminal) combo.modifiers.push_back(platform::ModifierKey::Shift);
}

}  // namespace

Result<void> press_key_blocking(const std::string& combo, const std::optional<std::string>& target_app) {
  auto parsed = MW_TRY(parse_combo(combo));
  MW_TRY_VOID(check_input_allowed("Press key failed"));
  auto synth = platform::open_input_synth();
  if (!synth.ok()) return fail("Failed to press key: {}", synth.error());
  MW_TRY_VOID(focus_target(target_app, "Press key failed"));
  paste_as_the_focus_does(parsed);
  auto pressed = synth.value()->press_key(parsed.key, parsed.modifiers);
  if (!pressed.ok()) return fail("Press key failed: {}", pressed.error());
  return {};
}

Result<void> type_text_blocking(const std::string& text, const std::optional<std::string>& target_app) {
  MW_TRY_VOID(check_input_allowed("Type text failed"));
  auto synth = platform::open_input_synth();
  if (!synth.ok()) return fail("Failed to type text: {}", synth.error());
  MW_TRY_VOID(focus_target(target_app, "Type text failed"));
  auto typed = synth.value()->type_text(decode_utf8(text));
  if (!typed.ok()) return fail("Type text failed: {}", typed.error());
  return {};
}

}  // namespace merrowin::desktop::keyboard
