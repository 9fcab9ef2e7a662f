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

// The 32-bit items (windows, cardinals) of a window property; X hands them
// out as longs.
std::vector<unsigned long> property_items(Display* display, Window window, const char* name, Atom type,
                                          long most) {
  Atom property = XInternAtom(display, name, True);
  if (property == None) return {};
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, most, False, type, &actual, &format, &count, &remaining,
                         &data) != Success ||
      !data)
    return {};
  std::vector<unsigned long> items;
  if (format == 32)
    items.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);
  XFree(data);
  return items;
}

std::optional<int32_t> window_pid(Display* display, Window window) {
  auto items = property_items(display, window, "_NET_WM_PID", XA_CARDINAL, 1);
  if (items.size() != 1) return std::nullopt;
  return static_cast<int32_t>(items[0]);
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
  hit_offsets_.clear();
  for (const auto& bus_name : quirks_unread_) quirks_.erase(bus_name);
  quirks_unread_.clear();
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

std::optional<ElementFrame> AtspiDesktop::screen_frame() {
  if (!display_) return std::nullopt;
  Screen* screen = DefaultScreenOfDisplay(display_);
  return ElementFrame{0, 0, double(WidthOfScreen(screen)), double(HeightOfScreen(screen))};
}

ElementFrame AtspiDesktop::window_offset(int32_t pid, const std::string& title,
                                         const ElementFrame& reported) {
  if (!display_) return {};
  Window root = DefaultRootWindow(display_);
  auto clients = property_items(display_, root, "_NET_CLIENT_LIST", XA_WINDOW, 4096);
  // The client window of that process with the element's title; else the
  // one of its size. GTK's X window may be larger than the window element by
  // an invisible border on every side (for resizing and shadows).
  constexpr double kMaxBorder = 50;
  auto bordered = [&](const ElementFrame& frame) {
    double dw = frame.width - reported.width, dh = frame.height - reported.height;
    return dw >= 0 && dh >= 0 && dw <= 2 * kMaxBorder && dh <= 2 * kMaxBorder;
  };
  std::optional<ElementFrame> by_title, by_size;
  for (Window client : clients) {
    if (window_pid(display_, client) != pid) continue;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, client, &attributes) || attributes.map_state != IsViewable)
      continue;
    int x = 0, y = 0;
    Window child = None;
    if (!XTranslateCoordinates(display_, client, root, 0, 0, &x, &y, &child)) continue;
    ElementFrame frame{double(x), double(y), double(attributes.width), double(attributes.height)};
    if (!bordered(frame)) continue;
    if (!by_title && window_text_property(display_, client, "_NET_WM_NAME").value_or("") == title)
      by_title = frame;
    if (!by_size) by_size = frame;
  }
  auto found = by_title ? by_title : by_size;
  if (!found) return {};
  double left = found->x + (found->width - reported.width) / 2;
  double top = found->y + (found->height - reported.height) / 2;
  // Only a window that reports a place other than its own needs moving.
  if (reported.x == left && reported.y == top) return {};
  return ElementFrame{left - reported.x, top - reported.y, 0, 0};
}

std::optional<AtspiDesktop::WindowAt> AtspiDesktop::window_at(const RunningApplication& app,
                                                              double x, double y,
                                                              const std::string& title) {
  std::vector<ElementRef> windows = children_of(app.root);
  auto raw = read_raw(windows);
  const ToolkitQuirks& quirks = quirks_of(app.root.bus_name);
  std::vector<BusCall> calls;
  for (const auto& window : windows)
    calls.push_back({window, "org.a11y.atspi.Component", "GetExtents", g_variant_new("(u)", 0u), "((iiii))"});
  auto extents = bus_.call_all(std::move(calls));
  std::optional<WindowAt> best;
  int best_score = -1;
  for (size_t i = 0; i < windows.size(); ++i) {
    if (!extents[i] || !has_state(raw[i].states, ATSPI_STATE_SHOWING)) continue;
    gint32 wx = 0, wy = 0, ww = 0, wh = 0;
    g_variant_get(extents[i].get(), "((iiii))", &wx, &wy, &ww, &wh);
    ElementFrame frame{double(wx), double(wy), double(ww), double(wh)};
    ElementFrame offset = quirks.window_relative_extents
                              ? window_offset(app.pid, raw[i].name, frame)
                              : ElementFrame{};
    if (!contains({frame.x + offset.x, frame.y + offset.y, frame.width, frame.height}, x, y))
      continue;
    int score = (!title.empty() && raw[i].name == title ? 2 : 0) + (has_state(raw[i].states, ATSPI_STATE_ACTIVE) ? 1 : 0);
    if (score > best_score) {
      best_score = score;
      best = WindowAt{windows[i], offset};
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
  ElementRef current = window->window;
  hit_offsets_[current.bus_name] = window->offset;
  // A toolkit that places its elements relative to the window is asked in
  // window coordinates.
  const bool relative = quirks_of(current.bus_name).window_relative_extents;
  const auto px = static_cast<gint32>(std::lround(x - window->offset.x));
  const auto py = static_cast<gint32>(std::lround(y - window->offset.y));
  const guint32 coords = relative ? ATSPI_COORD_TYPE_WINDOW : ATSPI_COORD_TYPE_SCREEN;
  for (int step = 0; step < kMaxDescent; ++step) {
    Variant reply = bus_.call({current, "org.a11y.atspi.Component", "GetAccessibleAtPoint",
                               g_variant_new("(iiu)", px, py, coords), "((so))"});
    std::optional<ElementRef> next;
    if (reply) {
      GVariant* ref = g_variant_get_child_value(reply.get(), 0);
      next = read_object_ref(ref);
      g_variant_unref(ref);
    }
    // Some bridges answer nothing below an element that has children under
    // the point (Firefox's top-level frame): pick among the children.
    if (!next || *next == current) next = child_at(current, px, py);
    if (!next || *next == current) break;
    current = *next;
  }
  probe.element = current;
  return probe;
}

std::optional<ElementRef> AtspiDesktop::child_at(const ElementRef& element, int32_t x, int32_t y) {
  constexpr size_t kMaxChildren = 500;
  std::vector<ElementRef> children = children_of(element);
  if (children.size() > kMaxChildren) children.resize(kMaxChildren);
  if (children.empty()) return std::nullopt;
  auto states = states_of(children);
  std::vector<BusCall> calls;
  // The same coordinates the point is given in: screen, or window for
  // toolkits that only know those.
  const ToolkitQuirks& quirks = quirks_of(element.bus_name);
  const guint32 coords = quirks.window_relative_extents ? ATSPI_COORD_TYPE_WINDOW : ATSPI_COORD_TYPE_SCREEN;
  for (const auto& child : children)
    calls.push_back({child, "org.a11y.atspi.Component", "GetExtents", g_variant_new("(u)", coords), "((iiii))"});
  auto extents = bus_.call_all(std::move(calls));
  // The smallest showing child that holds the point.
  std::optional<ElementRef> best;
  double best_area = 0;
  for (size_t i = 0; i < children.size(); ++i) {
    if (!extents[i] || !(quirks.no_showing_state || has_state(states[i], ATSPI_STATE_SHOWING))) continue;
    gint32 cx = 0, cy = 0, cw = 0, ch = 0;
    g_variant_get(extents[i].get(), "((iiii))", &cx, &cy, &cw, &ch);
    if (!contains({double(cx), double(cy), double(cw), double(ch)}, x, y)) continue;
    double area = double(cw) * double(ch);
    if (!best || area < best_area) {
      best = children[i];
      best_area = area;
    }
  }
  return best;
}

ElementFacts AtspiDesktop::describe(const ElementRef& element) {
  auto raw = read_raw({element});
  uint32_t parent_role = 0;
  if (raw[0].role == ATSPI_ROLE_MENU)
    if (auto up = parent(element)) parent_role = read_raw({*up})[0].role;
  auto facts = read_details({&raw[0]}, {parent_role}, true)[0];
  if (auto offset = hit_offsets_.find(element.bus_name);
      offset != hit_offsets_.end() && facts.frame) {
    facts.frame->x += offset->second.x;
    facts.frame->y += offset->second.y;
  }
  return facts;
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
  // The action words in the bridge's order, read as for a tree (garbled
  // names asked for by index).
  auto raw = read_raw({element});
  auto facts = read_details({&raw[0]}, {0}, false)[0];
  if (!facts.actions) return kPressNoAction;
  const auto& words = *facts.actions;
  int press_index = -1, fallback_index = -1;
  for (int i = 0; i < static_cast<int>(words.size()); ++i) {
    if (words[i] == "AXPress" && press_index < 0) press_index = i;
    if ((words[i] == "AXConfirm" || words[i] == "AXOpen") && fallback_index < 0) fallback_index = i;
  }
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
