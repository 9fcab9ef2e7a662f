#pragma once
// Synthetic mouse input.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/app_handle.h"
#include "base/records.h"
#include "base/result.h"
#include "platform/input_synth.h"

namespace merrowin::desktop::mouse {

Result<void> desk_mouse_move(double x, double y);
Result<void> mouse_click_blocking(double x, double y, std::optional<MouseButton> button,
                                  std::optional<uint32_t> click_count,
                                  const std::optional<std::vector<std::string>>& modifiers);
// The longest a button pressed by mouse_down stays down by itself.
inline constexpr std::chrono::milliseconds kLongestHold = std::chrono::minutes(1);

// The button stays down until mouse_up, a release of its owner's buttons (the
// page that pressed it reloads or closes, the app quits), or `longest_hold`.
Result<void> mouse_down_blocking(double x, double y, std::optional<MouseButton> button,
                                 const std::optional<std::vector<std::string>>& modifiers,
                                 const std::string& owner = {},
                                 std::chrono::milliseconds longest_hold = kLongestHold);
Result<void> mouse_up_blocking(double x, double y, std::optional<MouseButton> button,
                               const std::optional<std::vector<std::string>>& modifiers);
Result<void> mouse_drag_blocking(double from_x, double from_y, double to_x, double to_y,
                                 std::optional<uint64_t> duration_ms);

// Lets go of the buttons pressed by `owner` (a window label) and not released
// since; with no owner, of every such button.
void release_held_buttons(const std::optional<std::string>& owner);

// The modifier keys held around a button event, each once, in the order
// Control, Alt, Shift. Command, meta and super mean Control on this desktop;
// unknown names are ignored.
std::vector<platform::ModifierKey> flags_from_modifiers(
    const std::optional<std::vector<std::string>>& modifiers);

// The same operations on a given input synthesiser.
Result<void> click(platform::InputSynth& synth, double x, double y, MouseButton button,
                   uint32_t click_count, const std::vector<platform::ModifierKey>& held);
Result<void> press(platform::InputSynth& synth, double x, double y, MouseButton button,
                   const std::vector<platform::ModifierKey>& held);
Result<void> release(platform::InputSynth& synth, double x, double y, MouseButton button,
                     const std::vector<platform::ModifierKey>& held);
Result<void> drag(platform::InputSynth& synth, double from_x, double from_y, double to_x,
                  double to_y, std::optional<uint64_t> duration_ms);

}  // namespace merrowin::desktop::mouse
