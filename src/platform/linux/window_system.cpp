/*
 * Reads window manager and client properties into TopLevelWindow records, and sends desktop,
 * activation and close requests, over one X connection of its own. The two listings differ in
 * where ids come from, the root's client list or the window tree, but both pass them through
 * describe(), which drops windows that have vanished meanwhile. Requests travel as client messages
 * to the root window, so success means the message was sent, not that the window manager obeyed.
 * No window state is kept between calls.
 */
#include "platform/window_system.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>

#include "platform/linux/x11_connection.h"

namespace merrowin::platform {
namespace {

// Source indication 2 ("pager") in EWMH client messages: the request comes on
// the user's behalf, so focus-stealing prevention lets it through.
constexpr long kSourceIndicationPager = 2;

class X11WindowSystem final : public WindowSystem {
 public:
  explicit X11WindowSystem(x11::DisplayPtr display)
      : display_(std::move(display)), d_(display_.get()), root_(DefaultRootWindow(d_)) {}

  Result<std::vector<TopLevelWindow>> managed_windows() override {
    if (!window_manager_running()) return fail("no EWMH window manager is running");
    auto stacking = x11::card32_property(d_, root_, x11::atom(d_, "_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
    // card32_property also answers empty for a failed read or a wrong type, so those cases take
    // this fallback too. _NET_CLIENT_LIST is in mapping order, oldest first, so the reversed walk
    // below then yields the newest window first.
    if (stacking.empty()) {
      stacking = x11::card32_property(d_, root_, x11::atom(d_, "_NET_CLIENT_LIST"), XA_WINDOW);
    }
    std::vector<TopLevelWindow> out;
    // The stacking list runs bottom to top.
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
      if (auto w = describe(static_cast<Window>(*it))) out.push_back(std::move(*w));
    }
    return out;
  }

  Result<std::vector<TopLevelWindow>> tree_windows() override {
    std::vector<TopLevelWindow> out;
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d_, root_, &root_return, &parent, &children, &count) == 0) {
      return fail("cannot read the window tree");
    }
    // Children come bottom to top.
    for (unsigned int i = count; i-- > 0;) {
      // With three children the index runs 2, 1, 0; with none the loop is never entered, although
      // the index is unsigned. The id may differ from children[i], because a window manager's
      // frame is swapped for the client inside it.
      Window client = find_client(children[i]);
      if (client == 0) continue;
      if (auto w = describe(client)) out.push_back(std::move(*w));
    }
    if (children != nullptr) XFree(children);
    return out;
  }

  std::optional<uint32_t> active_window() override {
    auto id = x11::card32_value(d_, root_, x11::atom(d_, "_NET_ACTIVE_WINDOW"), XA_WINDOW);
    // A property holding 0 means that no window is active, the same answer as a missing property.
    if (!id || *id == 0) return std::nullopt;
    return static_cast<uint32_t>(*id);
  }

  Result<void> activate(uint32_t window) override {
    auto desktop = x11::card32_value(d_, window, x11::atom(d_, "_NET_WM_DESKTOP"), XA_CARDINAL);
    // 0xFFFFFFFF marks a window shown on all desktops, which needs no switch. For a window on
    // desktop 3, the request to show desktop 3 goes out before the activation, so the window is
    // not activated on a desktop out of view.
    if (desktop && *desktop != 0xFFFFFFFFUL) {
      send_root_message(root_, "_NET_CURRENT_DESKTOP", static_cast<long>(*desktop), CurrentTime);
    }
    send_root_message(window, "_NET_ACTIVE_WINDOW", kSourceIndicationPager, CurrentTime);
    // XSendEvent only queues the message in Xlib's buffer; XSync pushes it out and waits until the
    // server has processed it.
    if (XSync(d_, False) == 0) return fail("the display connection failed");
    return {};
  }

  bool has_keyboard_focus(uint32_t window) override {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d_, &focus, &revert);
    // GTK keeps the focus on a child of its toplevel.
    for (int depth = 0; focus > PointerRoot && depth < 16; ++depth) {
      if (focus == window) return true;
      Window root_return = 0, parent = 0;
      Window* children = nullptr;
      unsigned int count = 0;
      if (XQueryTree(d_, focus, &root_return, &parent, &children, &count) == 0) return false;
      if (children != nullptr) XFree(children);
      if (parent == root_return) return false;
      focus = parent;
    }
    return false;
  }

  Result<void> request_close(uint32_t window) override {
    // Here the timestamp precedes the source indication, the reverse of _NET_ACTIVE_WINDOW; EWMH
    // fixes the order for each message type.
    send_root_message(window, "_NET_CLOSE_WINDOW", CurrentTime, kSourceIndicationPager);
    if (XSync(d_, False) == 0) return fail("the display connection failed");
    return {};
  }

 private:
  bool window_manager_running() {
    auto check = x11::card32_value(d_, root_, x11::atom(d_, "_NET_SUPPORTING_WM_CHECK"), XA_WINDOW);
    if (!check || *check == 0) return false;
    // A stale property outlives a crashed window manager: its check window must exist.
    XWindowAttributes attributes;
    return XGetWindowAttributes(d_, static_cast<Window>(*check), &attributes) != 0;
  }

  // EWMH client message about `window`, sent to the root where the window manager listens.
  void send_root_message(Window window, const char* type, long data0, long data1) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = x11::atom(d_, type);
    event.xclient.format = 32;
    event.xclient.data.l[0] = data0;
    event.xclient.data.l[1] = data1;
    // The window manager selects these substructure masks on the root, which is how the event
    // reaches it.
    XSendEvent(d_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  }

  // The client window at or below a top-level frame: the one with WM_STATE,
  // or the top-level itself when nothing manages it.
  Window find_client(Window top) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(d_, top, &attributes) == 0) return 0;
    // Override-redirect windows, such as menus, bypass the window manager, and unmapped ones show
    // nothing; both are skipped.
    if (attributes.override_redirect || attributes.map_state != IsViewable) return 0;
    Atom wm_state = x11::atom(d_, "WM_STATE");
    if (has_property(top, wm_state)) return top;
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(d_, top, &root_return, &parent, &children, &count) != 0) {
      // Only direct children are searched, and the first with WM_STATE wins.
      for (unsigned int i = 0; i < count && found == 0; ++i) {
        if (has_property(children[i], wm_state)) found = children[i];
      }
      if (children != nullptr) XFree(children);
    }
    if (found != 0) return found;
    // Without WM_STATE anywhere, a WM_CLASS is taken as the sign of an application's window; a
    // top-level lacking both gives 0, which tree_windows() skips.
    XClassHint hint{};
    bool has_class = XGetClassHint(d_, top, &hint) != 0;
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
    return has_class ? top : 0;
  }

  bool has_property(Window w, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // A requested length of 0 fetches no data, just the type, which stays None when the property
    // is absent.
    int status = XGetWindowProperty(d_, w, property, 0, 0, False, AnyPropertyType, &type, &format,
                                    &count, &after, &data);
    if (data != nullptr) XFree(data);
    return status == Success && type != None;
  }

  std::optional<TopLevelWindow> describe(Window w) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(d_, w, &attributes) == 0) return std::nullopt;
    TopLevelWindow out;
    out.id = static_cast<uint32_t>(w);
    auto pid = x11::card32_value(d_, w, x11::atom(d_, "_NET_WM_PID"), XA_CARDINAL);
    out.pid = pid && on_this_machine(w) ? static_cast<uint32_t>(*pid) : 0;
    auto title = x11::text_property(d_, w, x11::atom(d_, "_NET_WM_NAME"));
    if (!title) title = x11::text_property(d_, w, XA_WM_NAME);
    out.title = title.value_or("");
    XClassHint hint{};
    if (XGetClassHint(d_, w, &hint) != 0) {
      if (hint.res_name != nullptr) out.wm_instance = hint.res_name;
      if (hint.res_class != nullptr) out.wm_class = hint.res_class;
    }
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
    out.application_id = x11::text_property(d_, w, x11::atom(d_, "_GTK_APPLICATION_ID")).value_or("");

    int x = 0, y = 0;
    Window child = 0;
    // The attributes' own x and y are relative to the parent, often a frame, so the client's
    // corner (0, 0) is translated to root coordinates instead.
    XTranslateCoordinates(d_, w, root_, 0, 0, &x, &y, &child);
    out.x = x;
    out.y = y;
    out.width = attributes.width;
    out.height = attributes.height;

    auto states = x11::card32_property(d_, w, x11::atom(d_, "_NET_WM_STATE"), XA_ATOM);
    // A minimised window may stay mapped under some window managers, so the map state alone does
    // not settle on_screen.
    bool hidden = std::find(states.begin(), states.end(), x11::atom(d_, "_NET_WM_STATE_HIDDEN")) != states.end();
    out.on_screen = attributes.map_state == IsViewable && !hidden;
    out.ordinary = is_ordinary_type(w);
    return out;
  }

  // A process id counts only together with the client's machine: a window
  // shown here by a program on another host carries that host's id, which
  // here names some unrelated process.
  bool on_this_machine(Window w) {
    auto machine = x11::text_property(d_, w, XA_WM_CLIENT_MACHINE);
    // A client that names no machine is taken as local, whereas a failed gethostname makes
    // describe() report pid 0.
    if (!machine) return true;
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) return false;
    return *machine == host;
  }

  bool is_ordinary_type(Window w) {
    static constexpr const char* kNotApplicationWindows[] = {
        "_NET_WM_WINDOW_TYPE_DESKTOP",       "_NET_WM_WINDOW_TYPE_DOCK",
        "_NET_WM_WINDOW_TYPE_TOOLTIP",       "_NET_WM_WINDOW_TYPE_NOTIFICATION",
        "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
        "_NET_WM_WINDOW_TYPE_COMBO",         "_NET_WM_WINDOW_TYPE_DND",
        "_NET_WM_WINDOW_TYPE_SPLASH"};
    auto types = x11::card32_property(d_, w, x11::atom(d_, "_NET_WM_WINDOW_TYPE"), XA_ATOM);
    // A window may list several types; one match excludes it, and a window with no type counts as
    // ordinary.
    for (const char* name : kNotApplicationWindows) {
      if (std::find(types.begin(), types.end(), x11::atom(d_, name)) != types.end()) return false;
    }
    return true;
  }

  // Declaration order is initialisation order: display_ must own the connection before d_ borrows
  // its pointer and root_ is read through d_.
  x11::DisplayPtr display_;
  Display* d_;
  Window root_;
};

}  // namespace

// Succeeds even with no window manager running; managed_windows() checks for that on each call.
Result<std::unique_ptr<WindowSystem>> open_window_system() {
  auto display = MW_TRY(x11::open_display());
  return std::unique_ptr<WindowSystem>(std::make_unique<X11WindowSystem>(std::move(display)));
}

}  // namespace merrowin::platform
