#include "platform/input_synth.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "platform/linux/window_ping.h"
#include "platform/linux/x11_connection.h"

namespace merrowin::platform {
namespace {

// How long the focused window gets to answer that it has read the keys sent
// to it; the window manager waits about as long before it calls a window
// unresponsive.
constexpr auto kReadTimeout = std::chrono::seconds(5);

// How long a window that answers no ping gets to read its keys before their
// keycodes change meaning again.
constexpr auto kUnpingableSettle = std::chrono::milliseconds(50);

// Key presses and typing of this process take turns: each reads the keymap,
// lends spare keycodes and gives them back, and two at once would lend the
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
// the keycodes that carry nothing, which are lent to other characters.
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

  // A safety net for early returns; the normal path gives the keycodes back
  // itself, once the focused window has read the keys typed through them.
  ~Keymap() { restore(); }

  std::optional<KeyPosition> find(char32_t ch) const {
    auto it = chars_.find(ch);
    if (it != chars_.end()) return it->second;
    auto lent = lent_.find(ch);
    if (lent != lent_.end()) return KeyPosition{lent->second, false};
    return std::nullopt;
  }

  size_t spare_count() const { return spare_.size(); }
  size_t lent_count() const { return lent_.size(); }

  // Whether lending these characters changes a keycode that already carries
  // another one.
  bool lending_changes_a_key(const std::vector<char32_t>& chars) const {
    size_t missing = 0;
    for (char32_t ch : chars) missing += lent_.count(ch) == 0 ? 1 : 0;
    return missing > spare_.size() - lent_.size();
  }

  // Puts each character (at most `spare_count` of them, none on the layout)
  // on a spare keycode. Characters lent already keep their keycode; the
  // others take free keycodes first, then those of characters no longer
  // needed.
  void lend(const std::vector<char32_t>& chars) {
    std::vector<KeyCode> free;
    for (KeyCode code : spare_) {
      auto holder = holders_.find(code);
      if (holder == holders_.end()) free.insert(free.begin(), code);
      else if (std::find(chars.begin(), chars.end(), holder->second) == chars.end()) free.push_back(code);
    }
    std::vector<std::pair<KeyCode, KeySym>> changes;
    size_t next = 0;
    for (char32_t ch : chars) {
      if (lent_.count(ch) != 0 || next == free.size()) continue;
      KeyCode code = free[next++];
      auto previous = holders_.find(code);
      if (previous != holders_.end()) lent_.erase(previous->second);
      changes.emplace_back(code, xkb_utf32_to_keysym(ch));
      lent_[ch] = code;
      holders_[code] = ch;
    }
    remap(changes);
  }

  void restore() {
    if (lent_.empty()) return;
    std::vector<std::pair<KeyCode, KeySym>> changes;
    for (const auto& [ch, code] : lent_) changes.emplace_back(code, NoSymbol);
    remap(changes);
    lent_.clear();
    holders_.clear();
  }

 private:
  // Puts the symbols on their keycodes (NoSymbol empties one) in a single
  // request: every keyboard change makes each client, the window manager
  // included, reload its keymap, and one per character stalled the window
  // manager. Through XKB, because a core change of a range of keycodes would
  // rebuild the XKB description of every key in between from its core
  // symbols; here the keys in between are sent back as the server gave them.
  void remap(const std::vector<std::pair<KeyCode, KeySym>>& keys) {
    if (keys.empty()) return;
    XkbDescPtr xkb = XkbGetMap(d_, XkbKeySymsMask, XkbUseCoreKbd);
    if (xkb == nullptr || xkb->map == nullptr) {
      if (xkb != nullptr) XkbFreeKeyboard(xkb, 0, True);
      remap_core(keys);
      return;
    }
    int first = max_, last = min_;
    for (const auto& [code, sym] : keys) {
      first = std::min<int>(first, code);
      last = std::max<int>(last, code);
      XkbSymMapRec& entry = xkb->map->key_sym_map[code];
      if (original_.count(code) == 0) {
        KeySym* syms = XkbKeySymsPtr(xkb, code);
        original_[code] = {entry, std::vector<KeySym>(syms, syms + XkbKeyNumSyms(xkb, code))};
      }
      if (sym == NoSymbol) {
        // Back as the key was, to the letter.
        const auto& [saved, saved_syms] = original_[code];
        KeySym* syms = XkbResizeKeySyms(xkb, code, static_cast<int>(saved_syms.size()));
        auto offset = entry.offset;
        entry = saved;
        entry.offset = offset;
        std::copy(saved_syms.begin(), saved_syms.end(), syms);
        continue;
      }
      // One level: a held Shift changes nothing.
      KeySym* syms = XkbResizeKeySyms(xkb, code, 1);
      entry.kt_index[0] = XkbOneLevelIndex;
      entry.group_info = XkbSetGroupInfo(1, XkbWrapIntoRange, 0);
      entry.width = 1;
      syms[0] = sym;
    }
    XkbMapChangesRec changes{};
    changes.changed = XkbKeySymsMask;
    changes.first_key_sym = static_cast<KeyCode>(first);
    changes.num_key_syms = static_cast<unsigned char>(last - first + 1);
    XkbChangeMap(d_, xkb, &changes);
    XkbFreeKeyboard(xkb, 0, True);
    XSync(d_, False);
  }

  // Without XKB: one core change per keycode.
  void remap_core(const std::vector<std::pair<KeyCode, KeySym>>& keys) {
    for (const auto& [code, sym] : keys) {
      std::vector<KeySym> row(static_cast<size_t>(per_code_), NoSymbol);
      row[0] = sym;
      if (per_code_ > 1) row[1] = sym;
      XChangeKeyboardMapping(d_, code, per_code_, row.data(), 1);
    }
    XSync(d_, False);
  }

  Display* d_;
  int min_ = 8, max_ = 255, per_code_ = 1;
  std::unordered_map<char32_t, KeyPosition> chars_;
  std::vector<KeyCode> spare_;
  std::unordered_map<char32_t, KeyCode> lent_;
  std::unordered_map<KeyCode, char32_t> holders_;
  // The XKB description of each spare key before it was first lent.
  std::unordered_map<KeyCode, std::pair<XkbSymMapRec, std::vector<KeySym>>> original_;
};

// Whether a character can be put on a key at all: control characters and
// code points without a key symbol cannot.
bool has_keysym(char32_t ch) {
  if (ch < 0x20 || (ch >= 0x7f && ch < 0xa0)) return false;
  return xkb_utf32_to_keysym(ch) != NoSymbol;
}

// Waits until the focused window has read the keys sent so far. Clients
// look keymaps up lazily: a keycode lent for a character must not change
// meaning before the window has read the keys typed through it, or the
// window reads them as another character or as none at all. Fails when the
// window does not say so in time.
Result<void> await_keys_read(Display* d, bool through_lent_keys) {
  if (XSync(d, False) == 0) return fail("the display connection failed");
  Window target = x11::focused_pingable_window(d);
  if (target == None) {
    // Nothing tells when a window that answers no ping has read its keys.
    if (through_lent_keys) std::this_thread::sleep_for(kUnpingableSettle);
    return {};
  }
  if (x11::ping(d, target, kReadTimeout) != x11::PingAnswer::Silent) return {};
  return fail("the focused window did not read the typed keys within {} s",
              std::chrono::duration_cast<std::chrono::seconds>(kReadTimeout).count());
}

// One character of the text and the key that types it; a character without
// a key on the layout has its key looked up once a keycode is lent to it.
struct Stroke {
  char32_t ch = 0;
  std::optional<KeyPosition> position;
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
    auto finished = finish(keymap);
    if (!outcome.ok()) return outcome;
    if (!flushed.ok()) return flushed;
    return finished;
  }

  Result<void> type_text(const std::u32string& text) override {
    std::lock_guard turn(keyboard_turn);
    Keymap keymap(d_);
    auto strokes = MW_TRY(plan_strokes(keymap, text));
    KeyCode shift = MW_TRY(keycode_of(XK_Shift_L));
    bool shift_down = false;
    Result<void> outcome;
    for (size_t begin = 0; begin < strokes.size() && outcome.ok();) {
      // As many strokes as the spare keycodes serve: one remap per batch of
      // distinct characters, not one per character.
      std::vector<char32_t> lent;
      size_t end = begin;
      for (; end < strokes.size(); ++end) {
        if (strokes[end].position) continue;
        char32_t ch = strokes[end].ch;
        if (std::find(lent.begin(), lent.end(), ch) != lent.end()) continue;
        if (lent.size() == keymap.spare_count()) break;
        lent.push_back(ch);
      }
      if (keymap.lending_changes_a_key(lent)) {
        outcome = await_keys_read(d_, true);
        if (!outcome.ok()) break;
      }
      if (!lent.empty()) keymap.lend(lent);
      for (; begin < end && outcome.ok(); ++begin) {
        const auto& stroke = strokes[begin];
        KeyPosition position = stroke.position ? *stroke.position : *keymap.find(stroke.ch);
        if (position.shifted != shift_down) {
          shift_down = position.shifted;
          outcome = send_key(shift, shift_down);
        }
        if (outcome.ok()) outcome = send_key(position.code, true);
        if (outcome.ok()) outcome = send_key(position.code, false);
      }
    }
    // Never leave Shift down, whatever failed.
    if (shift_down) (void)send_key(shift, false);
    auto flushed = flush();
    auto finished = finish(keymap);
    if (!outcome.ok()) return outcome;
    if (!flushed.ok()) return flushed;
    return finished;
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
    if (!has_keysym(ch) || keymap.spare_count() == 0) {
      return fail("no key can type U+{:04X}", static_cast<uint32_t>(ch));
    }
    keymap.lend({ch});
    return *keymap.find(ch);
  }

  // Every character's key, or the reason one cannot be typed, before the
  // first key goes out: the text is typed whole or not at all.
  Result<std::vector<Stroke>> plan_strokes(const Keymap& keymap, const std::u32string& text) {
    std::vector<Stroke> strokes;
    for (size_t i = 0; i < text.size(); ++i) {
      char32_t ch = text[i];
      // A CR LF pair is one line break.
      if (ch == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') continue;
      Stroke stroke{ch, std::nullopt};
      if (ch == U'\n' || ch == U'\r' || ch == U'\t') {
        stroke.position = KeyPosition{MW_TRY(keycode_of(ch == U'\t' ? XK_Tab : XK_Return)), false};
      } else if (auto found = keymap.find(ch)) {
        stroke.position = *found;
      } else if (!has_keysym(ch) || keymap.spare_count() == 0) {
        return fail("no key can type U+{:04X}", static_cast<uint32_t>(ch));
      }
      strokes.push_back(stroke);
    }
    return strokes;
  }

  // Waits until the focused window has read the keys, so that success means
  // they arrived, and gives the lent keycodes back then. A window that does
  // not answer in time fails the call only when keycodes were lent: the keys
  // of its layout still mean the same whenever it reads them.
  Result<void> finish(Keymap& keymap) {
    bool lent = keymap.lent_count() > 0;
    auto read = await_keys_read(d_, lent);
    keymap.restore();
    if (!lent) return {};
    return read;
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
