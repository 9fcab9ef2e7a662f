#pragma once
// One labelled top-level window with its webview. Public methods run on the
// UI thread; the GTK and X11 detail stays in window.cpp.

#include <cstdint>
#include <optional>
#include <string>

#include "base/records.h"
#include "base/result.h"
#include "platform/window_shape.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace merrowin::framework {

class Application;

struct WindowOptions {
  std::string label;
  std::string url;  // an app page ("index.html#/overlay") or an app-origin address
  std::string title = "Merrowin";
  std::optional<int> width, height, x, y, min_width, min_height;
  bool center = false;
  bool transparent = false;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool visible_on_all_workspaces = false;
  bool ignore_cursor_events = false;
  bool focus = true;
  bool visible = true;
  bool resizable = true;
};

// Reads window options from a page's "create" arguments over `base`: what the
// page leaves out keeps the base's value (a configured window's options).
Result<WindowOptions> window_options_from_json(const desktop::Json& args, WindowOptions base = {});
bool valid_label(const std::string& label);

// The unit of a position or size a page passes: logical points (GTK's own
// unit) or physical pixels (the unit the window server and the reads use).
enum class Unit { logical, physical };
Result<Unit> unit_from_json(const desktop::Json& value);

struct MonitorInfo {
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;  // physical pixels
  double scale_factor = 1;
};
desktop::Json monitor_json(const MonitorInfo& monitor);
std::vector<MonitorInfo> available_monitors();
std::optional<MonitorInfo> primary_monitor();

class Window {
 public:
  Window(Application& app, WebKitWebContext* context, WindowOptions options, bool automation);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return options_.label; }
  const std::string& token() const { return token_; }
  GtkWidget* gtk_window() const { return window_; }
  WebKitWebView* webview() const { return webview_; }
  unsigned long x11_id() const;
  // True when the page shown is one of the app's own.
  bool shows_app_page() const;

  void load(const std::string& url);
  void show();
  void hide();
  void close();    // as if the user closed it
  void destroy();  // at once, without asking
  void focus();
  void unminimize();
  void set_position(int x, int y, Unit unit);
  // Exactly this size, whether or not the user may resize the window.
  void set_size(int width, int height, Unit unit);
  void set_always_on_top(bool on);
  void set_visible_on_all_workspaces(bool on);
  void set_ignore_cursor_events(bool ignore);
  // The part of the window its page draws, in window points. Only used while
  // no compositor runs: a transparent window is then cut to it.
  void set_drawn_region(std::vector<platform::ShapeRect> rects);
  // Re-applies the window's shape for the compositor state now.
  void update_shape();
  Result<void> start_dragging();

  // Physical pixels, as the pages' types say.
  std::pair<int, int> outer_position() const;
  std::pair<int, int> outer_size() const;
  std::pair<int, int> inner_size() const;
  int scale_factor() const;
  std::optional<MonitorInfo> current_monitor() const;
  bool is_visible() const;
  std::string title() const;

 private:
  static void on_destroy(GtkWidget*, Window* self);
  static int on_configure(GtkWidget*, void* event, Window* self);
  static int on_draw_clear(GtkWidget* widget, void* cr, Window* self);
  void apply_options();
  int to_logical(int value, Unit unit) const;
  void fix_size(int width, int height);

  Application& app_;
  WindowOptions options_;
  std::string token_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* webview_ = nullptr;
  bool destroyed_ = false;
  bool ignore_cursor_events_ = false;
  std::optional<std::vector<platform::ShapeRect>> drawn_region_;
  int last_x_ = INT32_MIN, last_y_ = INT32_MIN;
};

}  // namespace merrowin::framework
