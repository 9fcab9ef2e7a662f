// The twenty-six commands that run as tasks: each decodes its arguments on a
// task worker, runs one desktop operation on the blocking pool and replies.

#include <functional>
#include <unordered_map>

#include "lib/commands/arguments.h"
#include "lib/commands/dispatcher.h"
#include "base/reply.h"

namespace merrowin::commands {
namespace {

using namespace merrowin::desktop;

// Capping and defaults this layer owns; every other optional argument is passed on.
constexpr uint32_t kNativeTreeDefaultDepth = 12;
// Unlike the three bounds below, this one lowers the request without refusing it: a page that asks
// for more gets a shallower tree and no error.
constexpr uint32_t kNativeTreeMaxDepth = 20;
// Bounds on what one call may ask of the desktop: past these a call is refused,
// so no page can hold a button down, click on, or keep a thread waiting for long.
constexpr uint64_t kMaxDragMs = 60'000;
// The bound is inclusive and has no lower counterpart here: 3 passes, 4 is refused, and an absent
// count reaches the operation as an empty optional.
constexpr uint32_t kMaxClickCount = 3;
// Ten minutes in milliseconds, 10 * 60 * 1000. It limits only a timeout the page names; when the
// argument is absent, the length of the wait is left to the operation.
constexpr uint64_t kMaxWaitMs = 600'000;

// A number argument that may not exceed `bound`; `what` says what the bound is.
template <typename T, typename Convert>
auto at_most(Convert convert, T bound, const char* what) {
  // The result is itself a converter, so it fits wherever ArgumentReader takes one. `convert` and
  // `bound` are copied into it, but `what` is kept as a bare pointer, so pass a string literal or
  // other text that outlives the converter.
  return [convert, bound, what](const Json& json) -> Result<T> {
    // Conversion comes first, so a value of the wrong type is rejected with the converter's own
    // text and only a real number reaches the comparison.
    T value = MW_TRY(convert(json));
    // For example, click_count 4 with bound 3 yields "invalid value: integer `4`, expected at most
    // 3 (a triple click)". ArgumentReader then passes that text to invalid() together with the
    // key.
    if (value > bound)
      return fail("invalid value: integer `{}`, expected at most {} ({})", value, bound, what);
    return value;
  };
}

// Value type for operations that return nothing. reply_after reads a value out of every successful
// result and hands it to a writer, which a Result<void> could not supply.
struct Unit {};

// Turns a job's value into the JSON text of the reply. It runs in the continuation after the job,
// not inside the job itself.
template <typename T>
using Writer = std::function<std::string(const T&)>;

// Replies with the job's value, its error text unchanged, or the join failure.
template <typename T>
void reply_after(const CommandContext& c, const std::shared_ptr<Responder>& reply,
                 std::function<Result<T>()> job, Writer<T> write, Lane lane = Lane::Short) {
  // Two results are nested here: the outer one tells whether the job ran to its end on the pool,
  // the inner one is what the operation itself answered. The continuation holds its own shared
  // reference to the responder, because the handler and its PageCall may be gone by the time it
  // runs.
  c.runtime->run_blocking<Result<T>>(
      std::move(job),
      [reply, write](Result<Result<T>> joined) {
        // The outer result has to be tested before its value is read, since a failed join carries
        // no inner result. Each branch returns, so the page gets exactly one answer.
        if (!joined.ok()) return reply->reject(joined.error());
        auto& outcome = joined.value();
        if (!outcome.ok()) return reply->reject(outcome.error());
        reply->resolve(write(outcome.value()));
      },
      lane);
}

// Adapts a job without a value to reply_after, so that both kinds share one set of rejection
// rules. On success the page receives null.
void reply_unit_after(const CommandContext& c, const std::shared_ptr<Responder>& reply,
                      std::function<Result<void>()> job, Lane lane = Lane::Short) {
  // Unit has to be spelled out: a lambda is not a std::function, so the compiler cannot deduce T
  // from the job or the writer.
  reply_after<Unit>(
      c, reply,
      [job = std::move(job)]() -> Result<Unit> {
        auto outcome = job();
        if (!outcome.ok()) return std::move(outcome).take_error();
        return Unit{};
      },
      [](const Unit&) { return null_reply(); }, lane);
}

// For the four commands whose operation cannot fail: a join failure answers a fallback value.
template <typename T>
void reply_or_fallback(const CommandContext& c, const std::shared_ptr<Responder>& reply,
                       std::function<T()> job, Writer<T> write,
                       std::function<T(const std::string&)> fallback, Lane lane = Lane::Short) {
  // This path only ever resolves. Arguments are decoded before it is reached, so a bad argument
  // still rejects the call even for the commands that use a fallback.
  c.runtime->run_blocking<T>(
      std::move(job),
      [reply, write, fallback](Result<T> joined) {
        // The fallback runs only after a failed join and receives the error text, which it may
        // drop or put into the value. The writer is the same either way, so the reply keeps its
        // shape.
        reply->resolve(write(joined.ok() ? joined.value() : fallback(joined.error())));
      },
      lane);
}

using AsyncHandler = std::function<Result<void>(const PageCall&, const CommandContext&)>;

// Built on the first call, under the language's guarantee that a local static is initialised once
// even when threads race. The map is const afterwards, so pointers to its entries stay valid;
// dispatch_async_command relies on that. The keys are views of string literals and need no owner.
const std::unordered_map<std::string_view, AsyncHandler>& async_handlers() {
  // Handlers share one contract: decode everything first, queue the job last, then return success.
  // Success means the job's continuation will answer; an error means nothing was queued and the
  // dispatching task rejects the call. Returning an error after queuing would answer the page
  // twice.
  static const std::unordered_map<std::string_view, AsyncHandler> handlers = {
      {"desk_wake_start",
       [](const PageCall& call, const CommandContext& c) -> Result<void> {
         auto debug = MW_TRY(ArgumentReader(call).optional("debug", json_to_bool));
         // The job copies the desktop pointer, the app handle and the decoded values. It must not
         // capture `c` or `call` by reference: both belong to the task, which can finish while the
         // job is still waiting for a thread.
         reply_unit_after(c, call.reply, [ops = c.desktop, app = c.app, debug] {
           return ops->wake_start(app, debug.value_or(false));
         });
         return {};
       }},
      {"desk_wake_stop",
       [](const PageCall& call, const CommandContext& c) -> Result<void> {
         reply_unit_after(c, call.reply, [ops = c.desktop] { return ops->wake_stop(); });
         return {};
       }},
      {"desk_wake_preauth",
       [](const PageCall& call, const CommandContext& c) -> Result<void> {
         // MW_TRY yields an optional here, and value_or then turns an absent or null key into
         // false. A value that is present but not accepted by the converter still rejects the
         // call.
         auto ask_again =
             MW_TRY(ArgumentReader(call).optional("ask_again", json_to_bool)).value_or(false);
         // If the job cannot be joined, the page gets the ordinary string "unavailable" as a
         // resolved reply, so it has to look at the text and not wait for a rejection.
         reply_or_fallback<std::string>(
             c, call.reply,
             [ops = c.desktop, app = c.app, ask_again] {
               return ops->wake_preauth(app, ask_again);
             },
             string_reply, [](const std::string&) { return std::string("unavailable"); },
             Lane::Long);
         return {};
       }},
      {"desk_check_automation_permission",
       [](const PageCall& call, const CommandContext& c) -> Result<void> {
         // A failed join is reported as false, so for the page it reads the same as a permission
         // that is not granted.
         reply_or_fallback<bool>(
             c, call.reply, [ops = c.desktop] { return ops->check_automation_permission(); }, bool_reply,
             [](const std::string&) { return false; });
         return {};
       }},
      {"desk_enable_ax",
       [](const PageCall& call, const CommandContext& c) -> Result<void> {
         // The false fallback below covers the job only. A missing or malformed pid rejects the
         // call before any job exists.
         auto pid = MW_TRY(ArgumentReader(call).required("pid", json_to_i32));
         reply_or_fallback<bool>(
             c, call.reply, [ops = c.desktop, pid] { return ops->enable_deep_ax(pid); }, bool_reply,
             [](const std::string&) { return false; });
         return {};
       }},
      {"desk_get_ui_elements",
       [](const PageCall& call, const CommandContext& c) -> Result<void> {
         // The reader keeps a reference to the call, so it is used only while the handler runs;
         // what the job needs is captured as decoded values.
         ArgumentReader args(call);
         auto app_name = MW_TRY(args.required("app_name", json_to_string));
         auto interactive_only = MW_TRY(args.optional("interactive_only", json_to_bool));
         auto max_depth = MW_TRY(args.optional("max_depth", json_to_u32));
         // Both optionals travel on as they are, so the operation can tell "not given" from an
         // explicit value. The depth cap of the native variant is not applied here.
         reply_after<std::vector<UIElement>>(
             c, call.reply,
             [ops = c.desktop, app_name, interactive_only, max_depth] {
               return ops->get_ui_elements(app_name, interactive_only, max_depth);
             },
             write_ui_element_list_reply);
         return {};
       }},
      {"desk_get_ui_elements_native",
       [](const PageCall& call, const CommandContext& c) -> Result<void> {
         ArgumentReader args(call);
         auto pid = MW_TRY(args.required("pid", json_to_i32));
         auto max_depth = MW_TRY(args.optional("max_depth", json_to_u32));
         // An absent or null depth gives 12, 5 stays 5, and 50 becomes 20. The operation therefore
         // receives a plain number and never has to choose a default.
         uint32_t depth = max_depth ? std::min(*max_depth, kNativeTreeMaxDepth) : kNativeTreeDefaultDepth;
         reply_after<std::vector<UIElement>>(
             c, call.reply, [ops = c.desktop, pid, depth] { return ops->native_tree(pid, depth); },
             write_ui_element_list_reply);
         return {};
       }},
      {"desk_element_at_point",
       [](const PageCall& call, const CommandContext& c) -> Result<void> {
         ArgumentReader args(call);
         auto x = MW_TRY(args.required("x", json_to_f64));
         auto y = MW_TRY(args.required("y", json_to_f64));
         auto pid = MW_TRY(args.optional("pid", json_to_i32));
         // Finding nothing is a success: an empty optional goes through to_json and resolves the
         // call. Only an error from the operation or the pool rejects it.
         reply_after<std::optional<HitElement>>(
             c, call.reply, [ops = c.desktop, x, y, pid] { return ops->element_at(x, y, pid); },
             [](const std::optional<HitElement>& hit) { return json_text(to_json(hit)); });
         return {};
       }},
      {"desk_press_at_point",
       [](const PageCall& call, const CommandContext& c) -> Result<void> {
         ArgumentReader args(call);
         auto x = MW_TRY(args.required("x", json_to_f64));
         auto y = MW_TRY(args.required("y", json_to_f64));
         auto pid = MW_TRY(args.optional("pid", json_to_i32));
         auto expected_title = MW_TRY(args.optional("expected_title", json_to_string));
         // The expected title is handed on unchecked; comparing it with what lies at the point is
         // up to the operation, whose verdict comes back inside the outcome.
         reply_after<PressOutcome>(
             c, call.reply,
             [ops = c.desktop, x, y, pid, expected_title] { return ops->press_at(x, y, pid, expected_title); },
             write_press_outcome_reply);
         return {};
       }},
      {"desk_click_ref",
       [](const PageCall& call, const CommandContext& c) -> Result<void> {
         ArgumentReader args(call);
         auto ref_id = MW_TRY(args.required("ref_id", json_to_string));
         auto app_name = MW_TRY(args.optional("app_name", json_to_string));
         reply_after<std::string>(
             c, call.reply, [ops = c.desktop, ref_id, app_name] { return ops->click_ref(ref_id, app_name); },
             string_reply);
         return {};
       }},
      {"desk_wait_for",
       [](const PageCall& call, const CommandContext& c) -> Result<void> {
         ArgumentReader args(call);
         auto condition = MW_TRY(args.required("condition", json_to_string));
         auto value = MW_TRY(args.required("value", json_to_string));
         auto app_name = MW_TRY(args.optional("app_name", json_to_string));
         // 600000 is accepted and 600001 is refused while decoding, before the request can take up
         // a pool thread.
         auto timeout_ms =
             MW_TRY(args.optional("timeout_ms", at_most(json_to_u64, kMaxWaitMs, "ten minutes")));
         // A wait may last minutes, so it asks for the Long lane in place of the default Short one
         // that the quick commands use.
         reply_after<std::string>(
             c, call.reply,
             [ops = c.desktop, condition, value, app_name, timeout_ms] {
               return ops->wait_for(condition, value, app_name, timeout_ms);
             },
             string_reply, Lane::Long);
         return {};
       }},
      {"desk_type_text",
       [](const PageCall& call, const CommandContext& c) -> Result<void> {
         ArgumentReader args(call);
         auto text = MW_TRY(args.required("text", json_to_string));
         auto target_app = MW_TRY(args.optional("target_app", json_to_string));
         reply_unit_after(c, call.reply, [ops = c.desktop, text, target_app] { return ops->type_text(text, target_app); });
         return {};
       }},
      {"desk_press_key",
       [](const PageCall& call, const CommandContext& c) -> Result<void> {
         ArgumentReader args(call);
         auto combo = MW_TRY(args.required("combo", json_to_string));
         auto target_app = MW_TRY(args.optional("target_app", json_to_string));
         reply_unit_after(c, call.reply, [ops = c.desktop, combo, target_app] { return ops->press_key(combo, target_app); });
         return {};
       }},
      {"desk_mouse_click",
       [](const PageCall& call, const CommandContext& c) -> Result<void> {
         ArgumentReader args(call);
         auto x = MW_TRY(args.required("x", json_to_f64));
         auto y = MW_TRY(args.required("y", json_to_f64));
         auto button = MW_TRY(args.optional("button", read_mouse_button));
         // The wrapped converter makes a count of 4 or more fail here, so no part of such a click
         // sequence is carried out.
         auto click_count = MW_TRY(
             args.optional("click_count", at_most(json_to_u32, kMaxClickCount, "a triple click")));
         auto modifiers = MW_TRY(args.optional("modifiers", json_to_string_list));
         reply_unit_after(c, call.reply, [ops = c.desktop, x, y, button, click_count, modifiers] {
           return ops->mouse_click(x, y, button, click_count, modifiers);
         });
         return {};
       }},
      {"desk_mouse_down",
       [](const PageCall& call, const CommandContext& c) -> Result<void> {
         ArgumentReader args(call);
         auto x = MW_TRY(args.required("x", json_to_f64));
         auto y = MW_TRY(args.required("y", json_to_f64));
         auto button = MW_TRY(args.optional("button", read_mouse_button));
         auto modifiers = MW_TRY(args.optional("modifiers", json_to_string_list));
         // The calling window's label goes along as the owner of the press. At start-up, run()
         // installs a hook that passes a vanished page's label to release_held_buttons, so a
         // button must be recorded under the window that pressed it.
         reply_unit_after(c, call.reply,
                          [ops = c.desktop, x, y, button, modifiers, owner = call.window_label] {
                            return ops->mouse_down(x, y, button, modifiers, owner);
                          });
         return {};
       }},
      {"desk_mouse_up",
       [](const PageCall& call, const CommandContext& c) -> Result<void> {
         ArgumentReader args(call);
         auto x = MW_TRY(args.required("x", json_to_f64));
         auto y = MW_TRY(args.required("y", json_to_f64));
         auto button = MW_TRY(args.optional("button", read_mouse_button));
         auto modifiers = MW_TRY(args.optional("modifiers", json_to_string_list));
         reply_unit_after(c, call.reply,
                          [ops = c.desktop, x, y, button, modifiers] { return ops->mouse_up(x, y, button, modifiers); });
         return {};
       }},
      {"desk_mouse_drag",
       [](const PageCall& call, const CommandContext& c) -> Result<void> {
         ArgumentReader args(call);
         // Keys are read in this order and the first failure ends decoding, so a call lacking both
         // from_y and to_x is told only about from_y.
         auto from_x = MW_TRY(args.required("from_x", json_to_f64));
         auto from_y = MW_TRY(args.required("from_y", json_to_f64));
         auto to_x = MW_TRY(args.required("to_x", json_to_f64));
         auto to_y = MW_TRY(args.required("to_y", json_to_f64));
         auto duration_ms =
             MW_TRY(args.optional("duration_ms", at_most(json_to_u64, kMaxDragMs, "one minute")));
         // A drag can take up to a minute by the bound above, hence the Long lane.
         reply_unit_after(
             c, call.reply,
             [ops = c.desktop, from_x, from_y, to_x, to_y, duration_ms] {
               return ops->mouse_drag(from_x, from_y, to_x, to_y, duration_ms);
             },
             Lane::Long);
         return {};
       }},
      {"desk_list_windows",
       [](const PageCall& call, const CommandContext& c) -> Result<void> {
         auto app_filter = MW_TRY(ArgumentReader(call).optional("app_filter", json_to_string));
         reply_after<std::vector<WindowInfo>>(
             c, call.reply, [ops = c.desktop, app_filter] { return ops->list_windows(app_filter); },
             write_window_list_reply);
         return {};
       }},
      {"desk_list_apps",
       [](const PageCall& call, const CommandContext& c) -> Result<void> {
         reply_after<std::vector<AppInfo>>(
             c, call.reply, [ops = c.desktop] { return ops->list_apps(); }, write_app_list_reply);
         return {};
       }},
      {"desk_focus_window",
       [](const PageCall& call, const CommandContext& c) -> Result<void> {
         ArgumentReader args(call);
         auto app_name = MW_TRY(args.required("app_name", json_to_string));
         auto window_title = MW_TRY(args.optional("window_title", json_to_string));
         reply_unit_after(c, call.reply, [ops = c.desktop, app_name, window_title] {
           return ops->focus_window(app_name, window_title);
         });
         return {};
       }},
      {"desk_open_app",
       [](const PageCall& call, const CommandContext& c) -> Result<void> {
         auto name = MW_TRY(ArgumentReader(call).required("name", json_to_string));
         reply_unit_after(c, call.reply, [ops = c.desktop, name] { return ops->open_app(name); });
         return {};
       }},
      {"desk_close_app",
       [](const PageCall& call, const CommandContext& c) -> Result<void> {
         ArgumentReader args(call);
         auto name = MW_TRY(args.required("name", json_to_string));
         auto force = MW_TRY(args.optional("force", json_to_bool));
         // `force` stays optional, so leaving it out is not turned into false at this level.
         reply_unit_after(c, call.reply, [ops = c.desktop, name, force] { return ops->close_app(name, force); });
         return {};
       }},
      {"desk_list_capture_targets",
       [](const PageCall& call, const CommandContext& c) -> Result<void> {
         reply_after<std::vector<CaptureTargetInfo>>(
             c, call.reply, [ops = c.desktop] { return ops->list_capture_targets(); },
             write_capture_target_list_reply);
         return {};
       }},
      {"desk_capture_probe",
       [](const PageCall& call, const CommandContext& c) -> Result<void> {
         // The other fallbacks drop the join error; this one stores its text in the last field of
         // the probe, so the page still learns the reason from a resolved reply.
         reply_or_fallback<CaptureProbe>(
             c, call.reply, [ops = c.desktop] { return ops->capture_probe(); }, write_capture_probe_reply,
             [](const std::string& failure) { return CaptureProbe{false, 0, 0, failure}; });
         return {};
       }},
      {"desk_capture_screen",
       [](const PageCall& call, const CommandContext& c) -> Result<void> {
         ArgumentReader args(call);
         auto mode = MW_TRY(args.optional("mode", read_capture_mode));
         auto window_id = MW_TRY(args.optional("window_id", json_to_u32));
         auto region = MW_TRY(args.optional("region", read_capture_region));
         auto compression = MW_TRY(args.optional("compression", read_compression_preset));
         reply_after<ScreenshotResult>(
             c, call.reply,
             [ops = c.desktop, mode, window_id, region, compression] {
               // With no arguments this captures the full screen at medium compression. The window
               // id and region are passed whatever the mode is, so whether they fit together is
               // not checked at this level.
               return ops->capture(mode.value_or(CaptureMode::FullScreen), window_id, region,
                                   compression.value_or(CompressionPreset::Medium));
             },
             write_screenshot_reply);
         return {};
       }},
      {"desk_capture_target_thumbnail",
       [](const PageCall& call, const CommandContext& c) -> Result<void> {
         ArgumentReader args(call);
         // Here the kind travels as plain text, unlike the capture mode above, which is converted
         // while decoding. An unknown kind therefore gets as far as the operation.
         auto kind = MW_TRY(args.required("kind", json_to_string));
         auto id = MW_TRY(args.required("id", json_to_u32));
         reply_after<ScreenshotResult>(
             c, call.reply, [ops = c.desktop, kind, id] { return ops->capture_target_thumbnail(kind, id); },
             write_screenshot_reply);
         return {};
       }},
  };
  return handlers;
}

}  // namespace

// True means only that the call was accepted. Argument errors surface later, as a rejection sent
// from the task, because nothing has been decoded when this returns.
bool dispatch_async_command(PageCall& call, const CommandContext& context) {
  const auto& handlers = async_handlers();
  auto it = handlers.find(call.command);
  // This exit has to come before the move below, so that an unknown name leaves the caller's
  // PageCall whole.
  if (it == handlers.end()) return false;
  // A pointer is enough, and saves copying the std::function, because the static map is never
  // changed once built.
  const AsyncHandler* handler = &it->second;
  // The task owns the call from here on; decoding happens inside it, off the UI thread.
  context.runtime->spawn([handler, call = std::move(call), context]() {
    // The context was copied into the task, so it holds the pointers as they stood at dispatch.
    // What they point to must outlive both the task and its job.
    auto started = (*handler)(call, context);
    if (!started.ok()) call.reply->reject(started.error());
  });
  return true;
}

}  // namespace merrowin::commands
