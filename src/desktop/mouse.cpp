/*
 * Turns requests for mouse input into synthetic pointer, button and modifier events. The blocking
 * entry points open an input connection through event_source, fill in defaults and hand over to
 * click, press, release or drag, which work on whatever synthesiser they are given. A button left
 * down by mouse_down_blocking is recorded in g_holds, shared under g_holds_mutex, until
 * mouse_up_blocking drops the record or let_go takes it and sends the release. let_go is reached
 * from release_held_buttons and from a detached timer started for each press, which puts a time
 * limit on forgotten holds.
 */
#include "desktop/mouse.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <thread>

#include "desktop/accessibility.h"
#include "platform/accessibility_session.h"

namespace merrowin::desktop::mouse {
namespace {

using platform::ModifierKey;
using platform::PointerButton;
using std::chrono::milliseconds;

// approach waits this long after each of its two moves, so a click spends 80 ms settling before
// its first press.
constexpr auto kMoveSettle = milliseconds(40);
constexpr auto kButtonHold = milliseconds(10);
// Two clicks this far apart arrive as a double click.
constexpr auto kBetweenClicks = milliseconds(50);
// A drag is cut into this many equal moves; at the default pause of 15 ms it lasts about 300 ms.
constexpr int kDragSteps = 20;
constexpr auto kDefaultDragStep = milliseconds(15);

// Buttons pressed by mouse_down and not released since, with who pressed them.
struct Hold {
  // The owner string given to mouse_down_blocking; release_held_buttons compares it exactly.
  std::string owner;
  PointerButton button;
  // Differs for each press, so the timer of an earlier press cannot match a later hold of the same
  // button.
  uint64_t id;
};
// Guards g_holds and g_next_hold, which blocking calls and timer threads reach concurrently. It is
// not held while input is sent.
std::mutex g_holds_mutex;
std::vector<Hold> g_holds;
uint64_t g_next_hold = 1;

constexpr char kNoSource[] = "Failed to create event source";
constexpr char kMoveFailed[] = "Failed to create move event";
constexpr char kDownFailed[] = "Failed to create mouse down event";
constexpr char kUpFailed[] = "Failed to create mouse up event";
constexpr char kDragFailed[] = "Failed to create drag event";

PointerButton pointer_button(MouseButton button) {
  switch (button) {
    case MouseButton::Left:
      return PointerButton::Left;
    case MouseButton::Right:
      return PointerButton::Right;
    case MouseButton::Center:
      return PointerButton::Middle;
  }
  // Reached only by a value outside the enumerators, which counts as Left.
  return PointerButton::Left;
}

void sleep(milliseconds pause) {
  if (pause.count() > 0) std::this_thread::sleep_for(pause);
}

// Button events carry no position here: the pointer goes there first, twice
// with a pause, so that the app under it has seen it arrive.
Result<void> approach(platform::InputSynth& synth, double x, double y) {
  for (int i = 0; i < 2; ++i) {
    if (!synth.move_pointer(x, y).ok()) return fail(kMoveFailed);
    sleep(kMoveSettle);
  }
  return {};
}

// Modifier keys pressed now and released, in reverse, when this goes away.
class HeldModifiers {
 public:
  // Presses the keys in order and stops at the first failure. A constructor cannot return an
  // error, so callers check ok() before sending a button event; keys already down are released by
  // the destructor either way.
  HeldModifiers(platform::InputSynth& synth, const std::vector<ModifierKey>& keys) : synth_(synth) {
    for (auto key : keys) {
      if (!synth_.modifier(key, true).ok()) {
        ok_ = false;
        return;
      }
      pressed_.push_back(key);
    }
  }
  // Reverse order nests the keys: Control, Shift down gives Shift, Control up. Results are dropped
  // because a destructor has no caller to report to.
  ~HeldModifiers() {
    for (auto it = pressed_.rbegin(); it != pressed_.rend(); ++it)
      (void)synth_.modifier(*it, false);
  }
  bool ok() const { return ok_; }

 private:
  platform::InputSynth& synth_;
  std::vector<ModifierKey> pressed_;
  bool ok_ = true;
};

// Input is sent only where the desktop lets this program send it: a Wayland
// session or a missing display answers the refusal the pages recognise.
Result<std::unique_ptr<platform::InputSynth>> event_source(const char* context) {
  // A known obstacle is reported first, worded with `context`; a failure to open after that gives
  // the plain kNoSource text.
  if (auto problem = platform::input_problem())
    return fail(accessibility::map_automation_error(context, *problem));
  auto synth = platform::open_input_synth();
  if (!synth.ok()) return fail(kNoSource);
  return synth;
}

}  // namespace

std::vector<ModifierKey> flags_from_modifiers(
    const std::optional<std::vector<std::string>>& modifiers) {
  bool control = false, alt = false, shift = false;
  for (const auto& raw : modifiers.value_or(std::vector<std::string>{})) {
    // Trimmed at both ends only: a blank inside a name makes it unknown.
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    // For " Ctrl " the iterators bracket "Ctrl", which is lowered to "ctrl". In an all-blank
    // string `first` is the end and `last` the beginning, so the loop tests < rather than != and
    // the name stays empty, matching nothing.
    auto first = std::find_if_not(raw.begin(), raw.end(), space);
    auto last = std::find_if_not(raw.rbegin(), raw.rend(), space).base();
    std::string name;
    for (auto it = first; it < last; ++it) {
      name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*it))));
    }
    if (name == "cmd" || name == "command" || name == "meta" || name == "super" || name == "ctrl" ||
        name == "control") {
      control = true;
    } else if (name == "alt" || name == "opt" || name == "option") {
      alt = true;
    } else if (name == "shift") {
      shift = true;
    }
  }
  // Going through flags drops duplicates and fixes the order: "shift", "cmd", "ctrl" comes out as
  // Control, Shift.
  std::vector<ModifierKey> out;
  if (control) out.push_back(ModifierKey::Control);
  if (alt) out.push_back(ModifierKey::Alt);
  if (shift) out.push_back(ModifierKey::Shift);
  return out;
}

Result<void> click(platform::InputSynth& synth, double x, double y, MouseButton button,
                   uint32_t click_count, const std::vector<ModifierKey>& held) {
  MW_TRY_VOID(approach(synth, x, y));
  // Zero clicks still moves the pointer but sends no modifier or button event.
  if (click_count == 0) return {};
  // Lives outside the loop, so the keys stay down across all the clicks and come up on every
  // return path.
  HeldModifiers modifiers(synth, held);
  if (!modifiers.ok()) return fail(kDownFailed);
  auto which = pointer_button(button);
  for (uint32_t i = 1; i <= click_count; ++i) {
    if (!synth.button(which, true).ok()) return fail(kDownFailed);
    sleep(kButtonHold);
    if (!synth.button(which, false).ok()) {
      (void)synth.button(which, false);
      return fail(kUpFailed);
    }
    // No pause follows the last click: a count of 2 gives press, release, 50 ms, press, release.
    if (i < click_count) sleep(kBetweenClicks);
  }
  return {};
}

Result<void> press(platform::InputSynth& synth, double x, double y, MouseButton button,
                   const std::vector<ModifierKey>& held) {
  MW_TRY_VOID(approach(synth, x, y));
  // The modifiers come up again as this function returns; only the button stays down.
  HeldModifiers modifiers(synth, held);
  if (!modifiers.ok() || !synth.button(pointer_button(button), true).ok()) return fail(kDownFailed);
  return {};
}

Result<void> release(platform::InputSynth& synth, double x, double y, MouseButton button,
                     const std::vector<ModifierKey>& held) {
  // The release happens where the pointer is, so it goes to the point first.
  if (!synth.move_pointer(x, y).ok()) return fail(kMoveFailed);
  HeldModifiers modifiers(synth, held);
  if (!modifiers.ok() || !synth.button(pointer_button(button), false).ok()) return fail(kUpFailed);
  return {};
}

Result<void> drag(platform::InputSynth& synth, double from_x, double from_y, double to_x,
                  double to_y, std::optional<uint64_t> duration_ms) {
  // Integer division: 500 ms gives 25 ms a step, and anything under 20 ms gives 0, which sleep
  // skips.
  auto step_pause = duration_ms ? milliseconds(*duration_ms / kDragSteps) : kDefaultDragStep;
  // The || stops at a failed move, so the button is not pressed at a wrong starting point.
  if (!synth.move_pointer(from_x, from_y).ok() || !synth.button(PointerButton::Left, true).ok()) {
    return fail(kDownFailed);
  }
  for (int i = 1; i <= kDragSteps; ++i) {
    // Counting from 1 leaves out the start, where the pointer already is. From 100 to 300, step 1
    // lands on 110 and step 20 on 300, the end point.
    double x = from_x + (to_x - from_x) * i / kDragSteps;
    double y = from_y + (to_y - from_y) * i / kDragSteps;
    if (!synth.move_pointer(x, y).ok()) {
      // Never leave the button down after a broken drag.
      (void)synth.button(PointerButton::Left, false);
      return fail(kDragFailed);
    }
    sleep(step_pause);
  }
  if (!synth.button(PointerButton::Left, false).ok()) return fail(kUpFailed);
  return {};
}

Result<void> desk_mouse_move(double x, double y) {
  // Answered on the UI thread: that thread keeps one connection of its own.
  thread_local std::unique_ptr<platform::InputSynth> synth;
  // On failure MW_TRY returns with `synth` still empty, so the next call on this thread tries to
  // open it again.
  if (!synth) synth = MW_TRY(event_source("Mouse move failed"));
  if (!synth->move_pointer(x, y).ok()) return fail(kMoveFailed);
  return {};
}

Result<void> mouse_click_blocking(double x, double y, std::optional<MouseButton> button,
                                  std::optional<uint32_t> click_count,
                                  const std::optional<std::vector<std::string>>& modifiers) {
  auto synth = MW_TRY(event_source("Mouse click failed"));
  return click(*synth, x, y, button.value_or(MouseButton::Left), click_count.value_or(1),
               flags_from_modifiers(modifiers));
}

namespace {

// Takes the holds that `matches` picks out of the record and lets their buttons go.
template <typename Matches>
void let_go(Matches matches) {
  std::vector<Hold> taken;
  {
    std::lock_guard lock(g_holds_mutex);
    // Holds to keep move to the front in their old order; the tail from `keep` on is what matched.
    // Copying and erasing under one lock means two callers cannot both take the same hold.
    auto keep = std::stable_partition(g_holds.begin(), g_holds.end(),
                                      [&](const Hold& h) { return !matches(h); });
    taken.assign(keep, g_holds.end());
    g_holds.erase(keep, g_holds.end());
  }
  // A timer whose button was released in the meantime ends here, without opening a connection.
  if (taken.empty()) return;
  auto synth = event_source("Mouse up failed");
  if (!synth.ok()) return;
  for (const auto& hold : taken) (void)synth.value()->button(hold.button, false);
}

}  // namespace

Result<void> mouse_down_blocking(double x, double y, std::optional<MouseButton> button,
                                 const std::optional<std::vector<std::string>>& modifiers,
                                 const std::string& owner, std::chrono::milliseconds longest_hold) {
  auto synth = MW_TRY(event_source("Mouse down failed"));
  const MouseButton which = button.value_or(MouseButton::Left);
  // A failed press returns here, before any record is made or a timer started.
  MW_TRY_VOID(press(*synth, x, y, which, flags_from_modifiers(modifiers)));
  uint64_t id = 0;
  {
    std::lock_guard lock(g_holds_mutex);
    id = g_next_hold++;
    const PointerButton pressed = pointer_button(which);
    // One record per button: a new press replaces the earlier one, whoever owned it, and the
    // earlier timer then finds no hold with its id.
    std::erase_if(g_holds, [&](const Hold& h) { return h.button == pressed; });
    g_holds.push_back({owner, pressed, id});
  }
  // However the page ends, the button does not stay down past the bound.
  std::thread([id, longest_hold] {
    // Both values are captured by copy because the detached thread outlives this call.
    std::this_thread::sleep_for(longest_hold);
    let_go([id](const Hold& h) { return h.id == id; });
  }).detach();
  return {};
}

void release_held_buttons(const std::optional<std::string>& owner) {
  let_go([&](const Hold& h) { return !owner || h.owner == *owner; });
}

Result<void> mouse_up_blocking(double x, double y, std::optional<MouseButton> button,
                               const std::optional<std::vector<std::string>>& modifiers) {
  {
    // Records are matched by button alone, so a mouse_up ends the hold whoever pressed it.
    std::lock_guard lock(g_holds_mutex);
    const PointerButton released = pointer_button(button.value_or(MouseButton::Left));
    std::erase_if(g_holds, [&](const Hold& h) { return h.button == released; });
  }
  auto synth = MW_TRY(event_source("Mouse up failed"));
  return release(*synth, x, y, button.value_or(MouseButton::Left), flags_from_modifiers(modifiers));
}

Result<void> mouse_drag_blocking(double from_x, double from_y, double to_x, double to_y,
                                 std::optional<uint64_t> duration_ms) {
  auto synth = MW_TRY(event_source("Mouse drag failed"));
  return drag(*synth, from_x, from_y, to_x, to_y, duration_ms);
}

}  // namespace merrowin::desktop::mouse
