/*
 * Carries out the window, event, app and webview operations that pages call as plugin commands. A
 * call enters at handle_core_call, which picks a handler by plugin name; the handler checks the
 * arguments, acts on the Application and returns JSON or an error text, which then settles the
 * call's reply. Window operations that need an existing window sit in a table of small functions,
 * and the others are answered before the table is consulted. Taking events is the exception: its
 * reply goes to the event hub. A separate mapping gives the name under which an operation's
 * permission is looked up.
 */
#include "framework/core_plugins.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <functional>
#include <map>

#include "framework/application.h"
#include "framework/event_hub.h"
#include "base/reply.h"
#include "platform/window_shape.h"

namespace merrowin::framework {
namespace {

using desktop::Json;
using commands::json_text;

// A name listed here also needs a branch in handle_core_call; without one its calls are rejected
// as plugin not found.
constexpr std::array<std::string_view, 4> kCorePlugins = {"window", "event", "app", "webview"};

Result<std::string> string_arg(const PluginCall& call, const char* key) {
  // The order of the tests matters: on a const value nlohmann's operator[] may be used only on an
  // object that has the key, so the type test comes last.
  if (!call.args.is_object() || !call.args.contains(key) || !call.args[key].is_string())
    return fail("{}.{}: argument `{}` must be a string", call.plugin, call.operation, key);
  return call.args[key].get<std::string>();
}

Result<double> number_arg(const PluginCall& call, const char* key) {
  if (!call.args.is_object() || !call.args.contains(key) || !call.args[key].is_number())
    return fail("{}.{}: argument `{}` must be a number", call.plugin, call.operation, key);
  return call.args[key].get<double>();
}

Result<bool> bool_arg(const PluginCall& call, const char* key) {
  if (!call.args.is_object() || !call.args.contains(key) || !call.args[key].is_boolean())
    return fail("{}.{}: argument `{}` must be true or false", call.plugin, call.operation, key);
  return call.args[key].get<bool>();
}

// Every position and size a page passes names its unit: a bare number once
// meant GTK's scaled units here and physical pixels in every read.
Result<Unit> unit_arg(const PluginCall& call) {
  if (!call.args.is_object() || !call.args.contains("unit"))
    return fail("{}.{}: argument `unit` must be \"logical\" or \"physical\"", call.plugin, call.operation);
  auto unit = unit_from_json(call.args["unit"]);
  if (!unit) return fail("{}.{}: {}", call.plugin, call.operation, unit.error());
  return unit.value();
}

// The window an operation acts on: `label` when given, else the caller.
Result<Window*> target_window(Application& app, const PluginCall& call) {
  std::string label = call.window_label;
  // A null label counts as not given. A given label that matches no window fails instead of
  // falling back to the caller.
  if (call.args.is_object() && call.args.contains("label") && !call.args["label"].is_null()) {
    if (!call.args["label"].is_string()) return fail("window.{}: `label` must be a string", call.operation);
    label = call.args["label"].get<std::string>();
  }
  Window* window = app.find_window(label);
  if (!window) return fail("window `{}` not found", label);
  return window;
}

Json position_json(std::pair<int, int> p) { return {{"x", p.first}, {"y", p.second}}; }
Json size_json(std::pair<int, int> s) { return {{"width", s.first}, {"height", s.second}}; }

using WindowOp = std::function<Result<Json>(Application&, const PluginCall&, Window&)>;

// The reply of an operation that has no value to return: JSON null, which resolves the call.
Result<Json> done() { return Json(nullptr); }

const std::map<std::string, WindowOp, std::less<>>& window_ops() {
  // Built on the first call and kept for the life of the process. The handlers capture nothing;
  // application, call and window come in with each run.
  static const std::map<std::string, WindowOp, std::less<>> ops = {
      {"show", [](auto&, auto&, Window& w) { w.show(); return done(); }},
      {"hide", [](auto&, auto&, Window& w) { w.hide(); return done(); }},
      {"close", [](auto&, auto&, Window& w) { w.close(); return done(); }},
      {"destroy", [](auto&, auto&, Window& w) { w.destroy(); return done(); }},
      {"set_focus", [](auto&, auto&, Window& w) { w.focus(); return done(); }},
      {"unminimize", [](auto&, auto&, Window& w) { w.unminimize(); return done(); }},
      {"set_position",
       [](auto&, const PluginCall& c, Window& w) -> Result<Json> {
         double x = MW_TRY(number_arg(c, "x"));
         double y = MW_TRY(number_arg(c, "y"));
         Unit unit = MW_TRY(unit_arg(c));
         // Checked before rounding, so that the results fit an int. Negative positions are
         // allowed; 10.5 becomes 11 and -10.5 becomes -11, as lround rounds halves away from zero.
         if (std::abs(x) > 100000 || std::abs(y) > 100000) return fail("window.set_position: position out of range");
         w.set_position(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)), unit);
         return done();
       }},
      {"set_size",
       [](auto&, const PluginCall& c, Window& w) -> Result<Json> {
         double width = MW_TRY(number_arg(c, "width"));
         double height = MW_TRY(number_arg(c, "height"));
         Unit unit = MW_TRY(unit_arg(c));
         // The limits apply to the value as sent: 0.6 is refused although it would round to 1.
         if (width < 1 || height < 1 || width > 100000 || height > 100000)
           return fail("window.set_size: size out of range");
         w.set_size(static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)), unit);
         return done();
       }},
      {"set_ignore_cursor_events",
       [](auto&, const PluginCall& c, Window& w) -> Result<Json> {
         w.set_ignore_cursor_events(MW_TRY(bool_arg(c, "ignore_cursor_events")));
         return done();
       }},
      {"set_always_on_top",
       [](auto&, const PluginCall& c, Window& w) -> Result<Json> {
         w.set_always_on_top(MW_TRY(bool_arg(c, "always_on_top")));
         return done();
       }},
      {"set_visible_on_all_workspaces",
       [](auto&, const PluginCall& c, Window& w) -> Result<Json> {
         w.set_visible_on_all_workspaces(MW_TRY(bool_arg(c, "visible_on_all_workspaces")));
         return done();
       }},
      {"start_dragging",
       [](auto&, auto&, Window& w) -> Result<Json> {
         MW_TRY_VOID(w.start_dragging());
         return done();
       }},
      {"set_drawn_region",
       [](auto&, const PluginCall& c, Window& w) -> Result<Json> {
         if (!c.args.is_object() || !c.args.contains("rects") || !c.args["rects"].is_array())
           return fail("window.set_drawn_region: `rects` must be a list of numbers");
         const Json& flat = c.args["rects"];
         // Four numbers make one rectangle, so 20000 rectangles, or 80000 numbers, is the most one
         // call may carry. An empty list passes and hands the window an empty list of rectangles.
         if (flat.size() % 4 != 0 || flat.size() > 4 * 20000)
           return fail("window.set_drawn_region: `rects` must hold x, y, width, height per rectangle");
         std::vector<platform::ShapeRect> rects;
         rects.reserve(flat.size() / 4);
         for (size_t i = 0; i < flat.size(); i += 4) {
           int v[4];
           for (size_t k = 0; k < 4; ++k) {
             if (!flat[i + k].is_number()) return fail("window.set_drawn_region: `rects` must be numbers");
             double d = flat[i + k].get<double>();
             // The range test makes the cast to int well defined. The cast drops the fraction,
             // unlike the rounding in set_position: 10.9 becomes 10 and -0.5 becomes 0.
             if (d < -100000 || d > 100000) return fail("window.set_drawn_region: value out of range");
             v[k] = static_cast<int>(d);
           }
           rects.push_back({v[0], v[1], v[2], v[3]});
         }
         // Reached only when every number has passed, so a bad entry anywhere leaves the window's
         // region as it was.
         w.set_drawn_region(std::move(rects));
         return done();
       }},
      {"outer_position", [](auto&, auto&, Window& w) -> Result<Json> { return position_json(w.outer_position()); }},
      {"outer_size", [](auto&, auto&, Window& w) -> Result<Json> { return size_json(w.outer_size()); }},
      {"inner_size", [](auto&, auto&, Window& w) -> Result<Json> { return size_json(w.inner_size()); }},
      {"scale_factor", [](auto&, auto&, Window& w) -> Result<Json> { return Json(w.scale_factor()); }},
      {"is_visible", [](auto&, auto&, Window& w) -> Result<Json> { return Json(w.is_visible()); }},
      {"title", [](auto&, auto&, Window& w) -> Result<Json> { return Json(w.title()); }},
      {"current_monitor",
       [](auto&, auto&, Window& w) -> Result<Json> {
         auto m = w.current_monitor();
         return m ? monitor_json(*m) : Json(nullptr);
       }},
  };
  return ops;
}

Result<Json> window_call(Application& app, const PluginCall& call) {
  const std::string& op = call.operation;
  if (op == "create") {
    // A window re-created under a configured label (the main window after it
    // was closed) takes that configuration: size, minimum size, centring.
    std::optional<WindowOptions> configured;
    if (call.args.is_object() && call.args.contains("label") && call.args["label"].is_string())
      configured = app.configured_window(call.args["label"].get<std::string>());
    WindowOptions options = MW_TRY(window_options_from_json(call.args, configured.value_or(WindowOptions{})));
    MW_TRY(app.create_window(options));
    return done();
  }
  // Answered before the table is reached, because target_window would turn an unknown label into
  // an error where false is the answer. The label is required here; the caller is not assumed.
  if (op == "exists") {
    std::string label = MW_TRY(string_arg(call, "label"));
    return Json(app.find_window(label) != nullptr);
  }
  if (op == "get_all_windows") {
    // Starts as an array so that having no windows gives [] and not null.
    Json labels = Json::array();
    for (Window* w : app.windows()) labels.push_back(w->label());
    return labels;
  }
  if (op == "available_monitors") {
    Json list = Json::array();
    for (const auto& m : available_monitors()) list.push_back(monitor_json(m));
    return list;
  }
  if (op == "is_composited") return Json(platform::compositor_running(nullptr));
  if (op == "primary_monitor") {
    auto m = primary_monitor();
    return m ? monitor_json(*m) : Json(nullptr);
  }
  // The name is looked up before the window, so an unknown operation is reported as such even when
  // its label matches no window.
  auto it = window_ops().find(op);
  if (it == window_ops().end()) return fail("window.{} is not a known operation", op);
  Window* window = MW_TRY(target_window(app, call));
  return it->second(app, call, *window);
}

Result<Json> event_call(Application& app, const PluginCall& call) {
  const std::string& op = call.operation;
  // Each operation handled here names an event, so the name is read and checked first; a missing
  // or invalid one is reported before an unknown operation is.
  std::string event = MW_TRY(string_arg(call, "event"));
  if (!valid_event_name(event))
    return fail("invalid event name `{}`: use letters, digits, '-', '/', ':' and '_'", event);
  if (op == "listen" || op == "unlisten") {
    double id = MW_TRY(number_arg(call, "id"));
    // The listener is registered under the calling window's label, taken from the call and not
    // from its arguments, so a page cannot name another window here. The id came as a double,
    // which is exact for whole numbers up to 2^53.
    if (op == "listen") app.events().listen(call.window_label, event, static_cast<int64_t>(id));
    else app.events().unlisten(call.window_label, event, static_cast<int64_t>(id));
    return done();
  }
  // A missing payload, or arguments that are not an object, is delivered as JSON null.
  Json payload = call.args.is_object() && call.args.contains("payload") ? call.args["payload"] : Json(nullptr);
  if (op == "emit") {
    app.events().deliver(event, json_text(payload));
    return done();
  }
  if (op == "emit_to") {
    std::string target = MW_TRY(string_arg(call, "target"));
    app.events().deliver(event, json_text(payload), target);
    return done();
  }
  return fail("event.{} is not a known operation", op);
}

Result<Json> app_call(Application& app, const PluginCall& call) {
  const auto& config = app.context().config;
  if (call.operation == "version") return Json(config.version);
  if (call.operation == "name") return Json(config.product_name);
  if (call.operation == "identifier") return Json(config.identifier);
  return fail("app.{} is not a known operation", call.operation);
}

Result<Json> webview_call(Application& app, const PluginCall& call) {
  // Gives the same labels as window.get_all_windows: a window and its webview share one label.
  if (call.operation == "get_all_webviews") {
    Json labels = Json::array();
    for (Window* w : app.windows()) labels.push_back(w->label());
    return labels;
  }
  return fail("webview.{} is not a known operation", call.operation);
}

}  // namespace

bool is_core_plugin(std::string_view plugin) {
  for (auto name : kCorePlugins)
    if (name == plugin) return true;
  return false;
}

void handle_core_call(Application& app, PluginCall call) {
  // The reply is moved out of the call here, so this branch must return at once: the code below
  // would use call.reply again.
  if (call.plugin == "event" && call.operation == "next") {
    app.events().take_events(call.window_label, std::move(call.reply));
    return;
  }
  // Stands when no branch below matches, so the reply is settled on that path too.
  Result<Json> result = fail("plugin {} not found", call.plugin);
  if (call.plugin == "window") result = window_call(app, call);
  else if (call.plugin == "event") result = event_call(app, call);
  else if (call.plugin == "app") result = app_call(app, call);
  else if (call.plugin == "webview") result = webview_call(app, call);
  if (result) call.reply->resolve(json_text(result.value()));
  else call.reply->reject(result.error());
}

// The returned pair is the one to look up in the capabilities. Operations without a line here keep
// their own names: window.show stays window and show, while window.create becomes webview and
// create_webview_window. A new operation that should share another's permission needs a line here.
std::pair<std::string, std::string> capability_operation(const std::string& plugin, const std::string& operation) {
  if (plugin == "window" && operation == "create") return {"webview", "create_webview_window"};
  // Looking a window up is part of listing them.
  if (plugin == "window" && operation == "exists") return {"window", "get_all_windows"};
  // Whether a compositor runs is a property of the screen, like the monitors.
  if (plugin == "window" && operation == "is_composited") return {"window", "available_monitors"};
  // Taking the events a window listens to is part of listening.
  if (plugin == "event" && operation == "next") return {"event", "listen"};
  return {plugin, operation};
}

}  // namespace merrowin::framework
