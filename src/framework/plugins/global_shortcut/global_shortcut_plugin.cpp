// Global shortcuts with presses and releases (hold-to-talk) through X11 key
// grabs on the root window. A grab is made for each lock-key state (Caps
// Lock, Num Lock), since X matches modifiers exactly. Detectable auto-repeat
// keeps a held key from looking like a stream of presses and releases, so
// holding gives one "Pressed" and one "Released". The events go to the
// window that registered the shortcut. Nothing is registered at start-up.

#include <map>
#include <memory>

#include "framework/plugins/global_shortcut/shortcut_keys.h"
#include "framework/plugins/plugins.h"
#include "framework/plugins/support/call_args.h"

// X11 last: its macros (None, Bool ...) clash with names in our headers.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace merrowin::framework::plugins {
namespace {

using global_shortcut::Accelerator;

// Grabbing and ungrabbing both walk this list and must keep using the same one, or some grabs
// would stay behind.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
// The modifiers a press is compared by. Lock bits are left out, so one stored key matches all four
// grabs made for it.
constexpr unsigned kMatchedModifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
constexpr std::string_view kEvent = "global-shortcut";

// The default ordering lets this be a map key. The modifiers are held without lock bits.
struct GrabKey {
  unsigned modifiers;
  unsigned keycode;
  auto operator<=>(const GrabKey&) const = default;
};

struct Registration {
  std::string shortcut;  // as the page wrote it; events carry it back
  std::string window_label;
  // True between a reported press and its release; this is what holds back repeated presses.
  bool pressed = false;
};

class GlobalShortcutPlugin final : public Plugin {
 public:
  ~GlobalShortcutPlugin() override {
    // A null display means connect_display never succeeded, so there are no grabs and no filter.
    // Otherwise the filter must go, since GDK would keep calling it with a dangling pointer to
    // this object.
    if (display_ != nullptr) {
      for (const auto& [key, registration] : registrations_) ungrab(key);
      gdk_window_remove_filter(nullptr, &GlobalShortcutPlugin::filter, this);
    }
  }

  std::string_view name() const override { return "global-shortcut"; }
  void init(PluginHost& host) override { host_ = &host; }

  void handle(PluginCall call) override {
    const std::string& op = call.operation;
    if (op == "register") return answer_void(call, register_shortcut(call));
    if (op == "unregister") return answer_void(call, unregister_shortcut(call));
    if (op == "unregister_all") {
      // With no registrations the loop does nothing, so ungrab is not reached before a display is
      // connected.
      for (const auto& [key, registration] : registrations_) ungrab(key);
      registrations_.clear();
      return call.reply->resolve("null");
    }
    // Looks only in this plugin's own map, so a grab held by another program is not seen. A
    // shortcut that cannot be parsed is rejected and not answered with "false".
    if (op == "is_registered") {
      auto key = key_of(call);
      if (!key.ok()) return call.reply->reject(key.error());
      return call.reply->resolve(registrations_.count(key.value()) ? "true" : "false");
    }
    call.reply->reject(fmt::format("global-shortcut.{} is not supported", op));
  }

 private:
  // Runs on the first call that needs a key and returns early afterwards, so the filter is added
  // once.
  Result<void> connect_display() {
    if (display_ != nullptr) return {};
    GdkDisplay* gdk = gdk_display_get_default();
    if (gdk == nullptr || !GDK_IS_X11_DISPLAY(gdk)) {
      return fail("global shortcuts need an X11 display");
    }
    gdk_display_ = gdk;
    display_ = gdk_x11_display_get_xdisplay(gdk);
    root_ = DefaultRootWindow(display_);
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display_, True, &supported);
    // A null window makes GDK pass events of all windows through the filter, which the root window
    // needs, as it has no widget of its own here.
    gdk_window_add_filter(nullptr, &GlobalShortcutPlugin::filter, this);
    return {};
  }

  // Goes from text to key symbol to the keycode of the current keyboard. Different spellings meet
  // in one key: "Ctrl+A" and "control+KeyA" give the same GrabKey. The display must be connected
  // before the keycode lookup.
  Result<GrabKey> key_of(const PluginCall& call) {
    std::string text = MW_TRY(string_arg(call.args, "shortcut"));
    Accelerator accelerator = MW_TRY(global_shortcut::parse_shortcut(text));
    MW_TRY_VOID(connect_display());
    KeyCode keycode = XKeysymToKeycode(display_, accelerator.keysym);
    if (keycode == 0) return fail("no key of this keyboard types \"{}\"", text);
    return GrabKey{accelerator.modifiers, keycode};
  }

  Result<void> register_shortcut(const PluginCall& call) {
    GrabKey key = MW_TRY(key_of(call));
    std::string text = call.args["shortcut"].get<std::string>();
    // A key has one owner window. Its owner may register again, which changes only the text sent
    // back in events; another window is refused.
    if (auto it = registrations_.find(key); it != registrations_.end()) {
      if (it->second.window_label != call.window_label) {
        return fail("\"{}\" is already registered by another window", text);
      }
      it->second.shortcut = text;  // the same window registering again keeps its grab
      return {};
    }
    // X reports a refused grab as an asynchronous error, which would end the program under GDK's
    // default handler. The trap collects it instead.
    gdk_x11_display_error_trap_push(gdk_display_);
    for (unsigned variant : kLockVariants) {
      XGrabKey(display_, static_cast<int>(key.keycode), key.modifiers | variant, root_, False,
               GrabModeAsync, GrabModeAsync);
    }
    // Waits until the server has handled the grabs, so their errors arrive while the trap is still
    // in place.
    XSync(display_, False);
    int error = gdk_x11_display_error_trap_pop(gdk_display_);
    if (error != 0) {
      // Some of the four variants may have been granted before one failed, so all are released.
      // BadAccess means another client holds the combination.
      ungrab(key);
      if (error == BadAccess) return fail("\"{}\" is already taken by another program", text);
      return fail("cannot register \"{}\" (X error {})", text, error);
    }
    registrations_[key] = Registration{text, call.window_label, false};
    return {};
  }

  Result<void> unregister_shortcut(const PluginCall& call) {
    GrabKey key = MW_TRY(key_of(call));
    // Ungrabs only what was registered here; an unknown shortcut still counts as success.
    if (registrations_.erase(key) > 0) ungrab(key);
    return {};
  }

  void ungrab(const GrabKey& key) {
    gdk_x11_display_error_trap_push(gdk_display_);
    for (unsigned variant : kLockVariants) {
      XUngrabKey(display_, static_cast<int>(key.keycode), key.modifiers | variant, root_);
    }
    gdk_x11_display_error_trap_pop_ignored(gdk_display_);
  }

  void report(const Registration& registration, const char* state) {
    Json payload = {{"shortcut", registration.shortcut}, {"state", state}};
    host_->emit_to(registration.window_label, kEvent, reply_text(payload));
  }

  // Sees native events before GDK handles them. REMOVE swallows an event that belongs to a
  // shortcut, and CONTINUE leaves the others to the application.
  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<GlobalShortcutPlugin*>(data);
    auto* event = static_cast<XEvent*>(native);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    // Grabbed keys are reported on the root window; ordinary typing in the application's windows
    // is passed on.
    if (event->xkey.window != self->root_) return GDK_FILTER_CONTINUE;
    unsigned keycode = event->xkey.keycode;
    if (event->type == KeyPress) {
      // With Ctrl held and Num Lock on, the state ControlMask | Mod2Mask is cut to ControlMask,
      // the form stored in the map.
      GrabKey key{event->xkey.state & kMatchedModifiers, keycode};
      auto it = self->registrations_.find(key);
      if (it == self->registrations_.end()) return GDK_FILTER_CONTINUE;
      // Repeats of a held key are swallowed without a second report.
      if (!it->second.pressed) {
        it->second.pressed = true;
        self->report(it->second, "Pressed");
      }
      return GDK_FILTER_REMOVE;
    }
    // The modifiers may be let go before the key: a release matches by key alone.
    for (auto& [key, registration] : self->registrations_) {
      // Ctrl+A and Shift+A share a keycode, so the pressed flag tells which of them was reported
      // as down.
      if (key.keycode == keycode && registration.pressed) {
        registration.pressed = false;
        self->report(registration, "Released");
        return GDK_FILTER_REMOVE;
      }
    }
    return GDK_FILTER_CONTINUE;
  }

  PluginHost* host_ = nullptr;
  // These three are set together by connect_display; a null display_ means not connected yet.
  GdkDisplay* gdk_display_ = nullptr;
  Display* display_ = nullptr;
  Window root_ = 0;
  std::map<GrabKey, Registration> registrations_;
};

}  // namespace

PluginPtr make_global_shortcut_plugin() { return std::make_unique<GlobalShortcutPlugin>(); }

}  // namespace merrowin::framework::plugins
