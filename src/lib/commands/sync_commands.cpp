// The eleven commands that run to completion on the UI thread.

#include <functional>
#include <unordered_map>

#include "lib/commands/arguments.h"
#include "lib/commands/dispatcher.h"
#include "base/reply.h"

namespace merrowin::commands {
namespace {

using desktop::json_to_f64;
using desktop::json_to_string;

// A handler answers the reply's JSON text or the rejection text.
using SyncHandler = std::function<Result<std::string>(const PageCall&, const CommandContext&)>;

// Bridges operations that return no value to the text a handler must give: success becomes the
// null reply, failure keeps its error for the rejection.
Result<std::string> unit_reply(Result<void> outcome) {
  if (!outcome.ok()) return std::move(outcome).take_error();
  return null_reply();
}

// Filled on first use and constant from then on. Handlers only return text or an error and leave
// the responder alone, since dispatch_sync_command settles it once for all of them.
const std::unordered_map<std::string_view, SyncHandler>& sync_handlers() {
  static const std::unordered_map<std::string_view, SyncHandler> handlers = {
      {"desk_speak",
       [](const PageCall& call, const CommandContext& c) -> Result<std::string> {
         ArgumentReader args(call);
         auto text = MW_TRY(args.required("text", json_to_string));
         // The app handle and speech state are dereferenced without a test, so the context must be
         // filled in before calls arrive; run() does this before it starts the event loop.
         return unit_reply(c.desktop->speak(*c.app, *c.tts, text));
       }},
      {"desk_stop_speak",
       [](const PageCall&, const CommandContext& c) -> Result<std::string> {
         c.desktop->stop_speak(*c.tts);
         return null_reply();
       }},
      {"desk_mouse_move",
       [](const PageCall& call, const CommandContext& c) -> Result<std::string> {
         ArgumentReader args(call);
         auto x = MW_TRY(args.required("x", json_to_f64));
         auto y = MW_TRY(args.required("y", json_to_f64));
         return unit_reply(c.desktop->mouse_move(x, y));
       }},
      {"desk_configure_overlay",
       [](const PageCall& call, const CommandContext& c) -> Result<std::string> {
         ArgumentReader args(call);
         auto label = MW_TRY(args.required("label", json_to_string));
         return unit_reply(c.desktop->configure_overlay(*c.app, label));
       }},
      {"desk_start_cursor_stream",
       [](const PageCall&, const CommandContext& c) -> Result<std::string> {
         return unit_reply(c.desktop->start_cursor_stream(c.app));
       }},
      {"desk_cursor_position",
       [](const PageCall&, const CommandContext& c) -> Result<std::string> {
         // A failed lookup leaves the handler here and becomes the rejection, so the conversion
         // below only sees a real position.
         auto pos = MW_TRY(c.desktop->cursor_position());
         return json_text(desktop::to_json(pos));
       }},
      {"desk_wake_status",
       [](const PageCall&, const CommandContext& c) -> Result<std::string> {
         return string_reply(c.desktop->wake_status());
       }},
      {"desk_check_screen_permission",
       [](const PageCall&, const CommandContext& c) -> Result<std::string> {
         // A permission that is not granted resolves with false; it is not a rejection. The three
         // permission commands below answer the same way.
         return bool_reply(c.desktop->check_screen_permission());
       }},
      {"desk_request_screen_permission",
       [](const PageCall&, const CommandContext& c) -> Result<std::string> {
         return bool_reply(c.desktop->request_screen_permission());
       }},
      {"desk_check_accessibility_permission",
       [](const PageCall&, const CommandContext& c) -> Result<std::string> {
         return bool_reply(c.desktop->check_accessibility_permission());
       }},
      {"desk_request_accessibility_permission",
       [](const PageCall&, const CommandContext& c) -> Result<std::string> {
         return bool_reply(c.desktop->request_accessibility_permission());
       }},
  };
  return handlers;
}

}  // namespace

// The whole command runs before this returns, so a slow handler holds up the UI thread. That is
// why lengthy operations belong to the task family.
bool dispatch_sync_command(PageCall& call, const CommandContext& context) {
  const auto& handlers = sync_handlers();
  auto it = handlers.find(call.command);
  // Nothing has touched the call yet, so dispatch_command can offer it to the task family.
  if (it == handlers.end()) return false;
  auto outcome = it->second(call, context);
  if (outcome.ok()) {
    call.reply->resolve(std::move(outcome).value());
  } else {
    call.reply->reject(outcome.error());
  }
  // True even after a rejection: the page has its answer, and false would send the call on to a
  // second dispatcher.
  return true;
}

}  // namespace merrowin::commands
