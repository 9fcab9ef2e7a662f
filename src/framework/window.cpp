/*
 * Builds and runs a GTK top-level window around a WebKit view: page arguments become checked
 * options, the constructor turns these into widgets, and setters and signal handlers work on them
 * afterwards. window_ doubles as the liveness mark: on_destroy nulls it, and the show, move,
 * resize and geometry methods test it before touching GTK. GTK counts in scaled units while
 * positions and sizes are reported in pixels, so values cross the scale factor in both directions.
 * Pointer pass-through, the drawn region and compositor changes all meet in update_shape. Monitor
 * lookups ask the window server first and fall back to GDK.
 */
#include "framework/window.h"

#include "framework/plugins/dialog/dialog_plugin.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <sys/random.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "framework/application.h"
#include "framework/bridge.h"
#include "framework/event_hub.h"
#include "framework/navigation.h"
#include "platform/display_monitors.h"

namespace merrowin::framework {
namespace {

constexpr const char* kMovedEvent = "window-moved";
constexpr const char* kCompositorEvent = "compositor-changed";

// Sixteen random bytes become 32 lowercase hex digits. A short or failed read ends the process,
// since g_error aborts, so a window never carries a partly filled token.
std::string random_token() {
  unsigned char bytes[16];
  if (getrandom(bytes, sizeof bytes, 0) != sizeof bytes) g_error("no random bytes for the window token");
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// The caller owns the returned reference and must drop it once the view holds its own.
WebKitSettings* make_settings(bool automation, bool mock_capture_devices) {
  WebKitSettings* settings = webkit_settings_new();
  g_object_set(settings, "enable-media-stream", TRUE, "enable-webaudio", TRUE, "enable-webgl", TRUE,
               "enable-back-forward-navigation-gestures", FALSE,
               "javascript-can-open-windows-automatically", FALSE, nullptr);
  // The inspector ("Inspect" in the context menu, remote inspection) reaches
  // every page and its bridge: only a run started for automation offers it.
  g_object_set(settings, "enable-developer-extras", automation ? TRUE : FALSE, nullptr);
  // WebDriver has no console log, so the pages' console (script errors, refused content) goes
  // to standard output and error, where the tests read it.
  if (automation) {
    g_object_set(settings, "enable-write-console-messages-to-stdout", TRUE, nullptr);
  }
  // The real microphone always, unless a test names the fake devices on the command line.
  if (mock_capture_devices) g_object_set(settings, "enable-mock-capture-devices", TRUE, nullptr);
  return settings;
}

// One watcher per process: when a compositor comes or goes, every window's
// shape follows and the pages hear "compositor-changed".
void watch_compositor_once(Application& app) {
  // Only the first window's call installs the watcher, which keeps a reference to that `app`; the
  // application must outlive it.
  static bool watching = false;
  if (watching) return;
  watching = true;
  platform::watch_compositor([&app](bool running) {
    // Shapes are updated before the event goes out, so a page that reacts to it finds its window
    // already cut or uncut.
    for (Window* window : app.windows()) window->update_shape();
    desktop::Json payload{{"composited", running}};
    app.events().deliver(kCompositorEvent, payload.dump());
  });
}

}  // namespace

bool valid_label(const std::string& label) {
  if (label.empty() || label.size() > 64) return false;
  // The cast matters: std::isalnum is undefined for negative values, which a plain char holds for
  // non-ASCII bytes where char is signed.
  for (char c : label)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '/' || c == ':'))
      return false;
  return true;
}

// There is no default unit: null, a number or another spelling compares unequal to both names and
// ends in the error.
Result<Unit> unit_from_json(const desktop::Json& value) {
  if (value == "logical") return Unit::logical;
  if (value == "physical") return Unit::physical;
  return fail("`unit` must be \"logical\" or \"physical\"");
}

// Copies the present, non-null keys of `args` over `base`, stopping at the first one of the wrong
// type. The label, URL and size checks come after the merge, so they cover values inherited from
// the base too.
Result<WindowOptions> window_options_from_json(const desktop::Json& args, WindowOptions base) {
  if (!args.is_object()) return fail("window options must be an object");
  WindowOptions o = std::move(base);
  auto text = [&](const char* key, std::string& out) -> Result<void> {
    if (!args.contains(key) || args[key].is_null()) return {};
    if (!args[key].is_string()) return fail("window option `{}` must be a string", key);
    out = args[key].get<std::string>();
    return {};
  };
  auto number = [&](const char* key, std::optional<int>& out) -> Result<void> {
    if (!args.contains(key) || args[key].is_null()) return {};
    if (!args[key].is_number()) return fail("window option `{}` must be a number", key);
    double v = args[key].get<double>();
    // The range test must precede the cast, as converting a double that does not fit an int is
    // undefined. The cast drops the fraction: 99.9 becomes 99, and a width of 0.5 becomes 0, which
    // the size check below then refuses.
    if (v < -100000 || v > 100000) return fail("window option `{}` is out of range", key);
    out = static_cast<int>(v);
    return {};
  };
  auto flag = [&](const char* key, bool& out) -> Result<void> {
    if (!args.contains(key) || args[key].is_null()) return {};
    if (!args[key].is_boolean()) return fail("window option `{}` must be true or false", key);
    out = args[key].get<bool>();
    return {};
  };
  MW_TRY_VOID(text("label", o.label));
  MW_TRY_VOID(text("url", o.url));
  MW_TRY_VOID(text("title", o.title));
  for (auto [key, out] : {std::pair{"width", &o.width}, {"height", &o.height}, {"x", &o.x}, {"y", &o.y},
                          {"min_width", &o.min_width}, {"min_height", &o.min_height}})
    MW_TRY_VOID(number(key, *out));
  for (auto [key, out] : {std::pair{"transparent", &o.transparent}, {"decorations", &o.decorations},
                          {"always_on_top", &o.always_on_top}, {"skip_taskbar", &o.skip_taskbar},
                          {"visible_on_all_workspaces", &o.visible_on_all_workspaces},
                          {"ignore_cursor_events", &o.ignore_cursor_events}, {"focus", &o.focus},
                          {"visible", &o.visible}, {"resizable", &o.resizable}, {"center", &o.center}})
    MW_TRY_VOID(flag(key, *out));
  // A page that gives no label over a base without one fails here, because the empty string is not
  // a valid label.
  if (!valid_label(o.label)) return fail("invalid window label `{}`", o.label);
  if (o.url.empty()) o.url = "index.html";
  if ((o.width && *o.width <= 0) || (o.height && *o.height <= 0)) return fail("window size must be positive");
  return o;
}

// The initializer list fills the options and token first, so both are ready when the bridge's
// content manager receives this half-built window. Handlers and the navigation guard are attached
// before load, so that the first page already passes through them.
Window::Window(Application& app, WebKitWebContext* context, WindowOptions options, bool automation)
    : app_(app), options_(std::move(options)), token_(random_token()) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  WebKitUserContentManager* manager = make_bridge_content_manager(app, *this);
  WebKitSettings* settings = make_settings(automation, app.mock_capture_devices());
  // The assistant speaks answers that no click started: without this the engine keeps every
  // audio context suspended until a gesture, or until a microphone is capturing.
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  // Context, content manager and automation control can only be given while the view is
  // constructed, hence g_object_new with properties instead of setters afterwards.
  webview_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                          manager, "settings", settings, "website-policies", policies,
                                          "is-controlled-by-automation", automation, nullptr));
  // The view holds its own references to these three objects; these calls drop the ones made here.
  g_object_unref(policies);
  g_object_unref(manager);
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(webview_));
  attach_navigation_guard(app, *this);
  // The pages' alert and confirm become native dialogs that never block the UI thread.
  g_signal_connect(webview_, "script-dialog", G_CALLBACK(plugins::handle_script_dialog), nullptr);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  watch_compositor_once(app);
  apply_options();
  load(app.page_url(options_.url));
  // The view is shown even when the window stays hidden, so that a later show() of the window
  // alone reveals the page.
  gtk_widget_show(GTK_WIDGET(webview_));
  if (options_.visible) {
    if (options_.focus) gtk_widget_show(window_);
    else {
      // GTK reads this hint when the window is mapped, so it has to be set before the show.
      gtk_window_set_focus_on_map(GTK_WINDOW(window_), FALSE);
      gtk_widget_show(window_);
    }
  }
}

// Handlers are disconnected before the widget is destroyed; otherwise on_destroy would call back
// into the application about a Window already being deleted. If GTK destroyed the widget earlier,
// window_ is null and nothing is left to do.
Window::~Window() {
  if (!destroyed_ && window_) {
    destroyed_ = true;
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
}

// Runs once from the constructor, before the window is first shown. Sizes and positions from the
// options go to GTK as they are, in its scaled units, without to_logical.
void Window::apply_options() {
  GtkWindow* w = GTK_WINDOW(window_);
  gtk_window_set_title(w, options_.title.c_str());
  gtk_window_set_default_size(w, options_.width.value_or(800), options_.height.value_or(600));
  // A fixed size takes precedence: minimum width and height are used only for resizable windows. A
  // minimum given for one side leaves the other at 0.
  if (!options_.resizable) fix_size(options_.width.value_or(800), options_.height.value_or(600));
  else if (options_.min_width || options_.min_height) {
    GdkGeometry hints{};
    hints.min_width = options_.min_width.value_or(0);
    hints.min_height = options_.min_height.value_or(0);
    gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  // A position needs both coordinates. With only x or only y set, it is ignored and `center`
  // decides.
  if (options_.x && options_.y) gtk_window_move(w, *options_.x, *options_.y);
  else if (options_.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(w, options_.resizable);
  gtk_window_set_decorated(w, options_.decorations);
  gtk_window_set_keep_above(w, options_.always_on_top);
  gtk_window_set_skip_taskbar_hint(w, options_.skip_taskbar);
  gtk_window_set_skip_pager_hint(w, options_.skip_taskbar);
  if (options_.visible_on_all_workspaces) gtk_window_stick(w);
  if (options_.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window_);
    // The visual has to be chosen before the window is realized, since a realized window keeps the
    // one it has. Where the screen offers no RGBA visual, the default stays.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, visual);
    gtk_widget_set_app_paintable(window_, TRUE);
    // Each frame starts from clear pixels; without this, translucent parts of
    // the page pile up over what the window showed before.
    g_signal_connect(window_, "draw", G_CALLBACK(on_draw_clear), this);
    // The view paints its own background, so it needs clearing separately from the window's.
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(webview_, &clear);
  }
  // A window that must not take the focus must not take it when shown later either.
  if (!options_.focus) gtk_window_set_focus_on_map(w, FALSE);
  ignore_cursor_events_ = options_.ignore_cursor_events;
  update_shape();
}

// GTK's destroy signal ends here, whether it came from destroy() or from the user closing the
// window. The fields change before the application is told, so if it deletes this object in that
// call, the destructor does not destroy the widget again.
void Window::on_destroy(GtkWidget*, Window* self) {
  self->destroyed_ = true;
  self->window_ = nullptr;
  self->app_.window_destroyed(self);
}

int Window::on_configure(GtkWidget*, void*, Window* self) {
  auto [x, y] = self->outer_position();
  // Configure events also arrive for resizes; only a changed position is reported. The stored
  // position starts at INT32_MIN, so the first event normally counts as a move.
  if (x != self->last_x_ || y != self->last_y_) {
    self->last_x_ = x;
    self->last_y_ = y;
    desktop::Json payload{{"label", self->label()}, {"x", x}, {"y", y}};
    self->app_.events().deliver(kMovedEvent, payload.dump(), self->label());
  }
  // FALSE lets GTK's own configure handling go on.
  return FALSE;
}

// Returns 0 before the window is realized, after it is destroyed, and on a display that is not
// X11.
unsigned long Window::x11_id() const {
  if (!window_) return 0;
  GdkWindow* gdk = gtk_widget_get_window(window_);
  return gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_window_get_xid(gdk) : 0;
}

bool Window::shows_app_page() const {
  if (!webview_) return false;
  const char* uri = webkit_web_view_get_uri(webview_);
  return uri && is_app_url(app_, uri);
}

void Window::load(const std::string& url) { webkit_web_view_load_uri(webview_, url.c_str()); }
void Window::show() { if (window_) gtk_widget_show(window_); }
void Window::hide() { if (window_) gtk_widget_hide(window_); }
// Only asks: GTK delivers a delete event from the main loop, and a handler may refuse it.
// destroy() instead runs on_destroy before it returns, so window_ is null afterwards.
void Window::close() { if (window_) gtk_window_close(GTK_WINDOW(window_)); }
void Window::destroy() { if (window_) gtk_widget_destroy(window_); }
void Window::focus() {
  if (!window_) return;
  gtk_widget_show(window_);
  gtk_window_present_with_time(GTK_WINDOW(window_), GDK_CURRENT_TIME);
}
void Window::unminimize() { if (window_) gtk_window_deiconify(GTK_WINDOW(window_)); }
// GTK moves and sizes windows in its scaled units, the window server in pixels.
int Window::to_logical(int value, Unit unit) const {
  if (unit == Unit::logical) return value;
  int scale = std::max(1, scale_factor());
  // Rounds to nearest, halves away from zero: at scale 2, 301 pixels give 150.5 and so 151, and
  // -301 gives -151.
  return static_cast<int>(std::lround(static_cast<double>(value) / scale));
}

void Window::set_position(int x, int y, Unit unit) {
  if (window_) gtk_window_move(GTK_WINDOW(window_), to_logical(x, unit), to_logical(y, unit));
}

void Window::set_size(int width, int height, Unit unit) {
  if (!window_) return;
  // GTK refuses sizes below 1, and rounding can reach 0: one physical pixel at scale 3 is 0.33,
  // rounds to 0 and is raised to 1.
  width = std::max(1, to_logical(width, unit));
  height = std::max(1, to_logical(height, unit));
  // The hints must move first; with the old equal minimum and maximum still in place, the resize
  // would be held to the previous size.
  if (!options_.resizable) fix_size(width, height);
  gtk_window_resize(GTK_WINDOW(window_), width, height);
}

// A window the user may not resize takes its content's size request and
// ignores a resize: its size is pinned with equal minimum and maximum hints,
// and the view asks for no more than that.
void Window::fix_size(int width, int height) {
  // Lowers the view's request to one unit, so that the content cannot push the window past the
  // pinned size.
  gtk_widget_set_size_request(GTK_WIDGET(webview_), 1, 1);
  GdkGeometry hints{};
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
}
void Window::set_always_on_top(bool on) { if (window_) gtk_window_set_keep_above(GTK_WINDOW(window_), on); }
void Window::set_visible_on_all_workspaces(bool on) {
  if (!window_) return;
  on ? gtk_window_stick(GTK_WINDOW(window_)) : gtk_window_unstick(GTK_WINDOW(window_));
}

void Window::set_ignore_cursor_events(bool ignore) {
  // The flag is stored as well as applied, because update_shape rebuilds the input shape from it
  // on each compositor change.
  ignore_cursor_events_ = ignore;
  update_shape();
}

void Window::set_drawn_region(std::vector<platform::ShapeRect> rects) {
  // Kept even while a compositor runs, so the cut can be made at once if the compositor goes away.
  drawn_region_ = std::move(rects);
  update_shape();
}

// Rebuilds both shapes from current state, so callers may invoke it in any order. An opaque window
// gets no bounding shape. A transparent one without a compositor, whose page reported a single 100
// by 40 rectangle, gets that rectangle as both bounding and input shape; with cursor events
// ignored, its input shape is empty instead.
void Window::update_shape() {
  if (!window_) return;
  // Without a compositor a transparent window shows only what its page said it
  // draws, and nothing before the page has said so (never a black rectangle).
  bool cut = options_.transparent && !platform::compositor_running(window_);
  platform::WindowShape bounding;
  if (cut) bounding = drawn_region_.value_or(std::vector<platform::ShapeRect>{});
  // An empty input shape lets every pointer event fall through to the window below.
  platform::WindowShape input;
  if (ignore_cursor_events_) input = std::vector<platform::ShapeRect>{};
  else if (cut && drawn_region_) input = drawn_region_;
  platform::set_window_shape(window_, bounding, input);
}

int Window::on_draw_clear(GtkWidget*, void* cr, Window*) {
  auto* context = static_cast<cairo_t*>(cr);
  cairo_save(context);
  // SOURCE replaces the pixels. With the default OVER operator, painting a fully transparent
  // colour would change nothing. Save and restore keep the operator from leaking into the drawing
  // that follows.
  cairo_set_operator(context, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(context, 0, 0, 0, 0);
  cairo_paint(context);
  cairo_restore(context);
  // FALSE lets the draw go on to the web view.
  return FALSE;
}

Result<void> Window::start_dragging() {
  if (!window_ || !gtk_widget_get_visible(window_)) return fail("window `{}` is not visible", label());
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return fail("no pointer to drag with");
  int x = 0, y = 0;
  // No button event is at hand, so the pointer's current root position stands in for the one it
  // would carry. The 1 below is the primary mouse button.
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
  return {};
}

// Frame extents include the window manager's decorations and are in scaled units: a frame at x =
// 100 on scale 2 is reported as 200. Before the window is realized there is no frame, so GTK's own
// idea of the position is used.
std::pair<int, int> Window::outer_position() const {
  if (!window_) return {0, 0};
  int scale = scale_factor();
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (gdk) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    return {frame.x * scale, frame.y * scale};
  }
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  return {x * scale, y * scale};
}

std::pair<int, int> Window::outer_size() const {
  if (!window_) return {0, 0};
  int scale = scale_factor();
  if (GdkWindow* gdk = gtk_widget_get_window(window_)) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    return {frame.width * scale, frame.height * scale};
  }
  // Without a realized window there are no decorations to add.
  return inner_size();
}

std::pair<int, int> Window::inner_size() const {
  if (!window_) return {0, 0};
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  return {w * scale_factor(), h * scale_factor()};
}

int Window::scale_factor() const { return window_ ? gtk_widget_get_scale_factor(window_) : 1; }
bool Window::is_visible() const { return window_ && gtk_widget_get_visible(window_); }
std::string Window::title() const {
  const char* t = window_ ? gtk_window_get_title(GTK_WINDOW(window_)) : nullptr;
  return t ? t : "";
}

namespace {

// Turns GDK's scaled geometry into pixels: 1920 by 1080 at scale 2 becomes 3840 by 2160.
MonitorInfo describe(GdkMonitor* monitor) {
  GdkRectangle r;
  gdk_monitor_get_geometry(monitor, &r);
  int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return MonitorInfo{model ? model : "", r.x * scale, r.y * scale, r.width * scale, r.height * scale,
                     static_cast<double>(scale)};
}

// X11 has one scale for every monitor: GDK's.
double toolkit_scale() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* first = gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
  return first ? gdk_monitor_get_scale_factor(first) : 1;
}

// The server's monitors, primary or not; the toolkit's when the server cannot say.
std::vector<MonitorInfo> monitors_now(bool* primary_known = nullptr, size_t* primary = nullptr) {
  std::vector<MonitorInfo> out;
  if (auto frames = platform::server_monitors()) {
    double scale = toolkit_scale();
    for (size_t i = 0; i < frames->size(); ++i) {
      const auto& f = (*frames)[i];
      // These frames are taken over unscaled, unlike GDK's in describe(); the toolkit scale is
      // only attached.
      out.push_back(MonitorInfo{f.name, f.x, f.y, f.width, f.height, scale});
      if (f.primary && primary_known) {
        *primary_known = true;
        *primary = i;
      }
    }
    return out;
  }
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* main = gdk_display_get_primary_monitor(display);
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor == main && primary_known) {
      *primary_known = true;
      *primary = out.size();
    }
    out.push_back(describe(monitor));
  }
  return out;
}

// Area shared by monitor and window. For a monitor 1920 by 1080 at the origin and a window at
// 1800,100 of 400 by 300, it is 120 * 300 = 36000. Both sides are tested for being positive,
// because two negative gaps would multiply into a positive area.
long overlap(const MonitorInfo& m, int x, int y, int w, int h) {
  long ow = std::min(m.x + m.width, x + w) - std::max(m.x, x);
  long oh = std::min(m.y + m.height, y + h) - std::max(m.y, y);
  return ow > 0 && oh > 0 ? ow * oh : 0;
}

}  // namespace

std::optional<MonitorInfo> Window::current_monitor() const {
  GdkWindow* gdk = window_ ? gtk_widget_get_window(window_) : nullptr;
  // A window not yet realized, or already destroyed, has no place on screen, so the primary
  // monitor answers for it.
  if (!gdk) return primary_monitor();
  auto monitors = monitors_now();
  if (monitors.empty()) return std::nullopt;
  // The monitor holding most of the window, else the one nearest its centre.
  const auto position = outer_position();
  const auto size = outer_size();
  const int x = position.first, y = position.second, w = size.first, h = size.second;
  const MonitorInfo* best = nullptr;
  long best_overlap = 0;
  for (const auto& m : monitors) {
    long o = overlap(m, x, y, w, h);
    // Strictly greater: equal shares go to the earlier monitor, and one with no overlap is never
    // picked.
    if (o > best_overlap) {
      best = &m;
      best_overlap = o;
    }
  }
  if (best) return *best;
  // Squared distance from the window's centre to the monitor's rectangle, 0 along an axis where
  // the centre lies within it. A centre at x = 2100 is 180 past a monitor ending at 1920. Squares
  // order the same way as distances, so no root is needed.
  auto distance = [&](const MonitorInfo& m) {
    double dx = std::max({0.0, m.x - (x + w / 2.0), (x + w / 2.0) - (m.x + m.width)});
    double dy = std::max({0.0, m.y - (y + h / 2.0), (y + h / 2.0) - (m.y + m.height)});
    return dx * dx + dy * dy;
  };
  // Dereferencing is valid because an empty list has already returned above.
  return *std::min_element(monitors.begin(), monitors.end(),
                           [&](const MonitorInfo& a, const MonitorInfo& b) { return distance(a) < distance(b); });
}

std::vector<MonitorInfo> available_monitors() { return monitors_now(); }

std::optional<MonitorInfo> primary_monitor() {
  bool known = false;
  size_t primary = 0;
  auto monitors = monitors_now(&known, &primary);
  if (monitors.empty()) return std::nullopt;
  // Xvfb and some setups name no primary monitor: the first one stands in.
  return monitors[known ? primary : 0];
}

desktop::Json monitor_json(const MonitorInfo& m) {
  // A monitor without a name gives null, not an empty string.
  return {{"name", m.name.empty() ? desktop::Json(nullptr) : desktop::Json(m.name)},
          {"position", {{"x", m.x}, {"y", m.y}}},
          {"size", {{"width", m.width}, {"height", m.height}}},
          {"scale_factor", m.scale_factor}};
}

}  // namespace merrowin::framework
