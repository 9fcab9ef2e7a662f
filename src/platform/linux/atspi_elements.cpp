// Single elements: the element under a point, its details, its parent and
// its press action.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/accessibility_session.h"
#include "platform/linux/atspi_desktop.h"

namespace merrowin::platform::linux_impl {
namespace {

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

// GTK 3 answers an element-at-point request one level down at a time; a
// bound keeps a misbehaving application from holding the thread.
constexpr int kMaxDescent = 64;

std::optional<std::string> window_text_property(Display* display, Window window, const char* name) {
  Atom property = XInternAtom(display, name, True);
  if (property == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 4096, False, AnyPropertyType, &type, &format, &count,
                         &remaining, &data) != Success ||
      !data)
    return std::nullopt;
  std::string text(reinterpret_cast<char*>(data), count);
  XFree(data);
  return text;
}

std::optional<int32_t> window_pid(Display* display, Window window) {
  Atom property = XInternAtom(display, "_NET_WM_PID", True);
  if (property == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &remaining,
                         &data) != Success ||
      !data)
    return std::nullopt;
  std::optional<int32_t> pid;
  if (count == 1 && format == 32) pid = static_cast<int32_t>(*reinterpret_cast<unsigned long*>(data));
  XFree(data);
  return pid;
}

bool contains(const ElementFrame& frame, double x, double y) {
  return x >= frame.x && x < frame.x + frame.width && y >= frame.y && y < frame.y + frame.height;
}

}  // namespace

AtspiDesktop::AtspiDesktop() = default;

AtspiDesktop::~AtspiDesktop() {
  if (display_) XCloseDisplay(display_);
}

void AtspiDesktop::prepare() {
  connect_error_.clear();
  if (!bus_.ensure_connected(&connect_error_) && connect_error_.empty())
    connect_error_ = "the accessibility bus did not answer";
  if (!display_tried_) {
    display_tried_ = true;
    display_ = XOpenDisplay(nullptr);
  }
}

std::optional<SessionFailure> AtspiDesktop::session_problem() {
  if (auto problem = display_problem(display_)) return problem;
  if (!connect_error_.empty()) return SessionFailure{true, connect_error_};
  return std::nullopt;
}

FrontmostProbe AtspiDesktop::frontmost() {
  if (!display_) return {std::nullopt, "no X display"};
  Atom active = XInternAtom(display_, "_NET_ACTIVE_WINDOW", True);
  if (active == None) return {};
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display_, DefaultRootWindow(display_), active, 0, 1, False, XA_WINDOW, &type, &format,
                         &count, &remaining, &data) != Success ||
      !data)
    return {};
  Window window = count == 1 ? static_cast<Window>(*reinterpret_cast<unsigned long*>(data)) : None;
  XFree(data);
  if (window == None) return {};
  return {window_pid(display_, window), std::nullopt};
}

std::optional<TopLevelAtPoint> AtspiDesktop::top_level_at(double x, double y) {
  if (!display_) return std::nullopt;
  Window root = DefaultRootWindow(display_);
  // Points are whole pixels on X; round like the element-at-point request.
  int px = static_cast<int>(std::lround(x)), py = static_cast<int>(std::lround(y));
  TopLevelAtPoint found;
  Window current = root;
  // Descend through the window manager's frame to the client window, which
  // carries the owner's process id. Translating from the root skips windows
  // that take no input (click-through overlays), as a click would.
  for (int depth = 0; depth < 8; ++depth) {
    int cx = 0, cy = 0;
    Window child = None;
    if (!XTranslateCoordinates(display_, root, current, px, py, &cx, &cy, &child) || child == None) break;
    current = child;
    if (auto pid = window_pid(display_, current)) {
      found.window = current;
      found.pid = pid;
      found.title = window_text_property(display_, current, "_NET_WM_NAME").value_or("");
      return found;
    }
  }
  if (current == root) return TopLevelAtPoint{};
  found.window = current;
  return found;
}

std::optional<ElementRef> AtspiDesktop::window_at(const RunningApplication& app, double x, double y,
                                                  const std::string& title) {
  std::vector<ElementRef> windows = children_of(app.root);
  auto raw = read_raw(windows);
  std::vector<BusCall> calls;
  for (const auto& window : windows)
    calls.push_back({window, "org.a11y.atspi.Component", "GetExtents", g_variant_new("(u)", 0u), "((iiii))"});
  auto extents = bus_.call_all(std::move(calls));
  std::optional<ElementRef> best;
  int best_score = -1;
  for (size_t i = 0; i < windows.size(); ++i) {
    if (!extents[i] || !has_state(raw[i].states, ATSPI_STATE_SHOWING)) continue;
    gint32 wx = 0, wy = 0, ww = 0, wh = 0;
    g_variant_get(extents[i].get(), "((iiii))", &wx, &wy, &ww, &wh);
    if (!contains({double(wx), double(wy), double(ww), double(wh)}, x, y)) continue;
    int score = (!title.empty() && raw[i].name == title ? 2 : 0) + (has_state(raw[i].states, ATSPI_STATE_ACTIVE) ? 1 : 0);
    if (score > best_score) {
      best_score = score;
      best = windows[i];
    }
  }
  return best;
}

std::optional<PointProbe> AtspiDesktop::element_at_point(std::optional<int32_t> pid, double x, double y) {
  PointProbe probe;
  std::string title;
  if (!pid) {
    auto top = top_level_at(x, y);
    if (!top) return std::nullopt;
    probe.owner_pid = top->pid;
    title = top->title;
    // Our own windows answer on our own UI thread, which may be waiting for
    // this very job: never ask them.
    if (!top->pid || *top->pid == static_cast<int32_t>(getpid())) return probe;
  }
  auto app = application(pid ? *pid : *probe.owner_pid);
  if (!app) {
    if (pid) return std::nullopt;
    return probe;
  }
  auto window = window_at(*app, x, y, title);
  if (!window) return probe;
  ElementRef current = *window;
  for (int step = 0; step < kMaxDescent; ++step) {
    Variant reply = bus_.call({current, "org.a11y.atspi.Component", "GetAccessibleAtPoint",
                               g_variant_new("(iiu)", static_cast<gint32>(std::lround(x)), static_cast<gint32>(std::lround(y)), 0u), "((so))"});
    if (!reply) break;
    GVariant* ref = g_variant_get_child_value(reply.get(), 0);
    auto next = read_object_ref(ref);
    g_variant_unref(ref);
    if (!next || *next == current) break;
    current = *next;
  }
  probe.element = current;
  return probe;
}

ElementFacts AtspiDesktop::describe(const ElementRef& element) {
  auto raw = read_raw({element});
  uint32_t parent_role = 0;
  if (raw[0].role == ATSPI_ROLE_MENU)
    if (auto up = parent(element)) parent_role = read_raw({*up})[0].role;
  return read_details({&raw[0]}, {parent_role}, true)[0];
}

std::optional<ElementRef> AtspiDesktop::parent(const ElementRef& element) {
  Variant reply = bus_.call({element, kProperties, "Get", g_variant_new("(ss)", kAccessible, "Parent"), "(v)"});
  if (!reply) return std::nullopt;
  GVariant* boxed = nullptr;
  g_variant_get(reply.get(), "(v)", &boxed);
  auto ref = read_object_ref(boxed);
  if (boxed) g_variant_unref(boxed);
  return ref;
}

int32_t AtspiDesktop::press(const ElementRef& element) {
  // An element without the action interface refuses the request itself.
  Variant reply = bus_.call({element, "org.a11y.atspi.Action", "GetActions", nullptr, "(a(sss))"});
  if (!reply) return kPressNoAction;
  GVariant* list = g_variant_get_child_value(reply.get(), 0);
  int press_index = -1, fallback_index = -1;
  GVariantIter iter;
  const char *name = nullptr, *description = nullptr, *binding = nullptr;
  g_variant_iter_init(&iter, list);
  for (int i = 0; g_variant_iter_next(&iter, "(&s&s&s)", &name, &description, &binding); ++i) {
    std::string word = ax_action(name);
    if (word == "AXPress" && press_index < 0) press_index = i;
    if ((word == "AXConfirm" || word == "AXOpen") && fallback_index < 0) fallback_index = i;
  }
  g_variant_unref(list);
  int index = press_index >= 0 ? press_index : fallback_index;
  if (index < 0) return kPressNoAction;
  Variant done = bus_.call({element, "org.a11y.atspi.Action", "DoAction", g_variant_new("(i)", index), "(b)"});
  if (!done) return kPressUnreachable;
  gboolean ok = FALSE;
  g_variant_get(done.get(), "(b)", &ok);
  return ok ? 0 : kPressRefused;
}

bool AtspiDesktop::enable_full_tree(const RunningApplication& app) {
  // Toolkits that build their tree only for assistive technology (web
  // engines, Qt) follow the session's accessibility switch; others build it
  // on the first request for the application's children.
  bool switched = enable_session_accessibility();
  Variant reply = bus_.call({app.root, kAccessible, "GetChildren", nullptr, "(a(so))"});
  return switched || static_cast<bool>(reply);
}

}  // namespace merrowin::platform::linux_impl
