#include "platform/input_synth.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/linux/x11_connection.h"

namespace merrowin::platform {
namespace {

// How long a client gets to read key events typed through a borrowed keycode
// before that keycode changes meaning again: clients look the keymap up
// lazily, so a change that overtakes them would turn the key into another
// character.
constexpr auto kRemapSettle = std::chrono::milliseconds(50);

// Key presses and typing of this process take turns: each reads the keymap,
// borrows spare keycodes and gives them back, and two at once would lend the
// same keycode to two characters, so one of them would type the other's.
std::mutex keyboard_turn;

KeySym named_keysym(NamedKey key) {
  switch (key) {
    case NamedKey::Return: return XK_Return;
    case NamedKey::Tab: return XK_Tab;
    case NamedKey::Space: return XK_space;
    case NamedKey::BackSpace: return XK_BackSpace;
    case NamedKey::Escape: return XK_Escape;
    case NamedKey::F1: return XK_F1;
    case NamedKey::F2: return XK_F2;
    case NamedKey::F3: return XK_F3;
    case NamedKey::F4: return XK_F4;
    case NamedKey::F5: return XK_F5;
    case NamedKey::F6: return XK_F6;
    case NamedKey::F7: return XK_F7;
    case NamedKey::F8: return XK_F8;
    case NamedKey::F9: return XK_F9;
    case NamedKey::F10: return XK_F10;
    case NamedKey::F11: return XK_F11;
    case NamedKey::F12: return XK_F12;
    case NamedKey::Home: return XK_Home;
    case NamedKey::End: return XK_End;
    case NamedKey::PageUp: return XK_Prior;
    case NamedKey::PageDown: return XK_Next;
    case NamedKey::Left: return XK_Left;
    case NamedKey::Right: return XK_Right;
    case NamedKey::Down: return XK_Down;
    case NamedKey::Up: return XK_Up;
  }
  return NoSymbol;
}

KeySym modifier_keysym(ModifierKey key) {
  switch (key) {
    case ModifierKey::Control: return XK_Control_L;
    case ModifierKey::Alt: return XK_Alt_L;
    case ModifierKey::Shift: return XK_Shift_L;
  }
  return NoSymbol;
}

unsigned int button_number(PointerButton button) {
  switch (button) {
    case PointerButton::Left: return 1;
    case PointerButton::Middle: return 2;
    case PointerButton::Right: return 3;
  }
  return 1;
}

struct KeyPosition {
  KeyCode code = 0;
  bool shifted = false;
};

// The current layout's characters (first group, plain and shifted level) and
// the keycodes that carry nothing, which can be borrowed for other characters.
class Keymap {
 public:
  explicit Keymap(Display* d) : d_(d) {
    XDisplayKeycodes(d_, &min_, &max_);
    KeySym* syms = XGetKeyboardMapping(d_, static_cast<KeyCode>(min_), max_ - min_ + 1, &per_code_);
    if (syms == nullptr) return;
    for (int code = min_; code <= max_; ++code) {
      const KeySym* row = syms + (code - min_) * per_code_;
      bool empty = true;
      for (int i = 0; i < per_code_; ++i) empty = empty && row[i] == NoSymbol;
      if (empty) {
        spare_.push_back(static_cast<KeyCode>(code));
        continue;
      }
      for (int level = 0; level < std::min(per_code_, 2); ++level) {
        if (row[level] == NoSymbol) continue;
        char32_t ch = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(row[level]));
        // Lower keycodes win: the main block before the keypad.
        if (ch >= 0x20) chars_.try_emplace(ch, KeyPosition{static_cast<KeyCode>(code), level == 1});
      }
    }
    XFree(syms);
  }

  ~Keymap() { restore(); }

  std::optional<KeyPosition> find(char32_t ch) const {
    auto it = chars_.find(ch);
    if (it != chars_.end()) return it->second;
    auto borrowed = borrowed_.find(ch);
    if (borrowed != borrowed_.end()) return KeyPosition{borrowed->second, false};
    return std::nullopt;
  }

  // Puts the character on a spare keycode, giving back earlier borrowed ones
  // first when all are in use.
  std::optional<KeyPosition> borrow(char32_t ch) {
    if (spare_.empty()) return std::nullopt;
    if (borrowed_.size() == spare_.size()) restore();
    KeyCode code = spare_[borrowed_.size()];
    KeySym sym = xkb_utf32_to_keysym(ch);
    if (sym == NoSymbol) return std::nullopt;
    std::vector<KeySym> row(static_cast<size_t>(per_code_), NoSymbol);
    // The same symbol on both levels, so a held Shift changes nothing.
    row[0] = sym;
    if (per_code_ > 1) row[1] = sym;
    XChangeKeyboardMapping(d_, code, per_code_, row.data(), 1);
    XSync(d_, False);
    borrowed_[ch] = code;
    return KeyPosition{code, false};
  }

  void restore() {
    if (borrowed_.empty()) return;
    XSync(d_, False);
    std::this_thread::sleep_for(kRemapSettle);
    std::vector<KeySym> row(static_cast<size_t>(per_code_), NoSymbol);
    for (const auto& [ch, code] : borrowed_) XChangeKeyboardMapping(d_, code, per_code_, row.data(), 1);
    XSync(d_, False);
    borrowed_.clear();
  }

 private:
  Display* d_;
  int min_ = 8, max_ = 255, per_code_ = 1;
  std::unordered_map<char32_t, KeyPosition> chars_;
  std::vector<KeyCode> spare_;
  std::unordered_map<char32_t, KeyCode> borrowed_;
};

class XTestInputSynth final : public InputSynth {
 public:
  explicit XTestInputSynth(x11::DisplayPtr display) : display_(std::move(display)), d_(display_.get()) {}

  Result<void> move_pointer(double x, double y) override {
    if (!XTestFakeMotionEvent(d_, -1, static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)),
                              CurrentTime)) {
      return fail("the pointer could not be moved");
    }
    return flush();
  }

  Result<void> button(PointerButton which, bool down) override {
    if (!XTestFakeButtonEvent(d_, button_number(which), down ? True : False, CurrentTime)) {
      return fail("the button event was refused");
    }
    return flush();
  }

  Result<void> modifier(ModifierKey key, bool down) override {
    MW_TRY_VOID(send_key(MW_TRY(keycode_of(modifier_keysym(key))), down));
    return flush();
  }

  Result<void> press_key(const Key& key, const std::vector<ModifierKey>& modifiers) override {
    std::lock_guard turn(keyboard_turn);
    Keymap keymap(d_);
    KeyPosition position;
    if (const auto* named = std::get_if<NamedKey>(&key)) {
      position.code = MW_TRY(keycode_of(named_keysym(*named)));
    } else {
      position = MW_TRY(character_key(keymap, std::get<char32_t>(key)));
    }
    std::vector<ModifierKey> held = modifiers;
    bool has_shift = std::find(held.begin(), held.end(), ModifierKey::Shift) != held.end();
    if (position.shifted && !has_shift) held.push_back(ModifierKey::Shift);
    // Every keycode is known before the first event: a modifier the keyboard
    // lacks must not leave the ones before it held down.
    std::vector<KeyCode> held_codes;
    for (auto m : held) held_codes.push_back(MW_TRY(keycode_of(modifier_keysym(m))));
    size_t pressed = 0;
    Result<void> outcome;
    while (outcome.ok() && pressed < held_codes.size()) {
      outcome = send_key(held_codes[pressed], true);
      if (outcome.ok()) ++pressed;
    }
    if (outcome.ok()) outcome = send_key(position.code, true);
    if (outcome.ok()) outcome = send_key(position.code, false);
    // Whatever failed, every modifier that went down comes up again.
    while (pressed > 0) (void)send_key(held_codes[--pressed], false);
    auto flushed = flush();
    if (!outcome.ok()) return outcome;
    return flushed;
  }

  Result<void> type_text(const std::u32string& text) override {
    std::lock_guard turn(keyboard_turn);
    Keymap keymap(d_);
    KeyCode shift = MW_TRY(keycode_of(XK_Shift_L));
    bool shift_down = false;
    auto set_shift = [&](bool down) -> Result<void> {
      if (down == shift_down) return {};
      shift_down = down;
      return send_key(shift, down);
    };
    Result<void> outcome;
    for (size_t i = 0; i < text.size() && outcome.ok(); ++i) {
      char32_t ch = text[i];
      // A CR LF pair is one line break.
      if (ch == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') continue;
      KeyPosition position;
      if (ch == U'\n' || ch == U'\r' || ch == U'\t') {
        auto code = keycode_of(ch == U'\t' ? XK_Tab : XK_Return);
        if (!code.ok()) { outcome = std::move(code).take_error(); break; }
        position.code = code.value();
      } else {
        auto found = character_key(keymap, ch);
        if (!found.ok()) { outcome = std::move(found).take_error(); break; }
        position = found.value();
      }
      outcome = set_shift(position.shifted);
      if (outcome.ok()) outcome = send_key(position.code, true);
      if (outcome.ok()) outcome = send_key(position.code, false);
    }
    // Never leave Shift down, whatever failed.
    if (shift_down) (void)send_key(shift, false);
    auto flushed = flush();
    keymap.restore();
    if (!outcome.ok()) return outcome;
    return flushed;
  }

  Result<PointerPosition> pointer_position() override {
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(d_, DefaultRootWindow(d_), &root, &child, &root_x, &root_y, &win_x, &win_y, &mask)) {
      return fail("the pointer is on another screen");
    }
    return PointerPosition{static_cast<double>(root_x), static_cast<double>(root_y)};
  }

 private:
  Result<KeyCode> keycode_of(KeySym sym) {
    KeyCode code = XKeysymToKeycode(d_, sym);
    if (code == 0) return fail("the keyboard has no key for {}", XKeysymToString(sym) ? XKeysymToString(sym) : "?");
    return code;
  }

  Result<KeyPosition> character_key(Keymap& keymap, char32_t ch) {
    if (auto found = keymap.find(ch)) return *found;
    if (auto borrowed = keymap.borrow(ch)) return *borrowed;
    return fail("no key can type U+{:04X}", static_cast<uint32_t>(ch));
  }

  Result<void> send_key(KeyCode code, bool down) {
    if (!XTestFakeKeyEvent(d_, code, down ? True : False, CurrentTime)) return fail("the key event was refused");
    return {};
  }

  Result<void> flush() {
    // A round trip, so that the events are in the server before the caller
    // sleeps or reports success.
    if (XSync(d_, False) == 0) return fail("the display connection failed");
    return {};
  }

  x11::DisplayPtr display_;
  Display* d_;
};

}  // namespace

Result<std::unique_ptr<InputSynth>> open_input_synth() {
  auto display = MW_TRY(x11::open_display());
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor)) {
    return fail("the X server has no XTEST extension");
  }
  return std::unique_ptr<InputSynth>(std::make_unique<XTestInputSynth>(std::move(display)));
}

}  // namespace merrowin::platform
