#include "framework/bridge.h"

#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include "context/embedded_assets.h"
#include "framework/application.h"
#include "framework/call_envelope.h"
#include "framework/ui_thread.h"

namespace merrowin::framework {
namespace {

constexpr const char* kChannel = "merrowin";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

struct BridgeTarget {
  Application* app;
  std::string label;  // the window is looked up per call: it may be gone
};

// One page call. While the message signal runs, its reply is made in the
// message's own script context; WebKit tears that context down on its own
// schedule, so nothing of it may be kept. A call still open when the signal
// returns is answered "pending" with an id, and settled later by a script
// evaluated in its window.
struct PendingCall {
  WebKitScriptMessageReply* reply = nullptr;  // only while the signal runs
  JSCContext* context = nullptr;               // borrowed, only while the signal runs
  Application* app = nullptr;
  std::string label;
  uint64_t id = 0;
  bool settled = false;
};

uint64_t next_call_id = 1;

void reply_now(PendingCall& call, char kind, const std::string& body) {
  std::string text;
  text.reserve(body.size() + 1);
  text += kind;
  text += body;
  // JSON texts and error texts hold no NUL byte, so the C string is the whole text.
  JSCValue* value = jsc_value_new_string(call.context, text.c_str());
  webkit_script_message_reply_return_value(call.reply, value);
  g_object_unref(value);
}

void settle_later(PendingCall& call, bool ok, const std::string& body) {
  Window* window = call.app->find_window(call.label);
  if (!window || !window->shows_app_page()) return;  // the page that asked is gone
  std::string script = fmt::format("window.__MERROWIN_IPC_SETTLE__&&window.__MERROWIN_IPC_SETTLE__({},{},{});",
                                   call.id, ok ? "true" : "false",
                                   ok ? body : desktop::Json(body).dump(-1, ' ', false,
                                                                       desktop::Json::error_handler_t::replace));
  window->evaluate(script);
}

void settle(const std::shared_ptr<PendingCall>& call, bool ok, const std::string& body) {
  if (call->settled) return;
  call->settled = true;
  if (call->reply) reply_now(*call, ok ? '1' : '0', body);
  else settle_later(*call, ok, body);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    BridgeTarget* target) {
  Window* window = target->app->find_window(target->label);
  auto reject_now = [&](const std::string& error) {
    webkit_script_message_reply_return_error_message(reply, error.c_str());
  };
  if (!window) {
    reject_now("the calling window is gone");
    return TRUE;
  }
  // The channel is visible to every frame of the view; only the app's own top page has the token.
  if (!window->shows_app_page()) {
    reject_now("calls are accepted from the app's own pages only");
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    reject_now("invalid page call: the envelope must be a JSON text");
    return TRUE;
  }
  char* raw = jsc_value_to_string(value);
  std::string text(raw);
  g_free(raw);
  auto envelope = read_call_envelope(text, window->token());
  if (!envelope.ok()) {
    reject_now(envelope.error());
    return TRUE;
  }
  auto pending = std::make_shared<PendingCall>();
  pending->reply = reply;
  pending->context = jsc_value_get_context(value);
  pending->app = target->app;
  pending->label = target->label;
  auto responder = std::make_shared<commands::Responder>([pending](bool ok, std::string body) {
    // Replies may be settled on any thread; WebKit objects are touched on the UI thread only.
    if (on_ui_thread()) {
      settle(pending, ok, body);
      return;
    }
    post_to_ui_thread([pending, ok, body = std::move(body)] { settle(pending, ok, body); });
  });
  target->app->handle_page_call(*window, std::move(envelope.value().command), std::move(envelope.value().args),
                                responder);
  if (!pending->settled) {
    pending->id = next_call_id++;
    reply_now(*pending, '2', std::to_string(pending->id));
  }
  pending->reply = nullptr;
  pending->context = nullptr;
  return TRUE;
}

}  // namespace

WebKitUserContentManager* make_bridge_content_manager(Application& app, Window& window) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  for (const auto& script : context::injected_scripts()) {
    std::string source(script.source);
    replace_all(source, "__MERROWIN_ORIGIN__", app.app_origin());
    replace_all(source, "__MERROWIN_TOKEN__", window.token());
    replace_all(source, "__MERROWIN_LABEL__", window.label());
    WebKitUserScript* user_script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, user_script);
    webkit_user_script_unref(user_script);
  }
  if (!app.page_script().empty()) {
    WebKitUserScript* user_script =
        webkit_user_script_new(app.page_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, user_script);
    webkit_user_script_unref(user_script);
  }
  auto* target = new BridgeTarget{&app, window.label()};
  g_signal_connect_data(manager, fmt::format("script-message-with-reply-received::{}", kChannel).c_str(),
                        G_CALLBACK(on_message), target,
                        [](gpointer data, GClosure*) { delete static_cast<BridgeTarget*>(data); },
                        GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kChannel, nullptr);
  return manager;
}

}  // namespace merrowin::framework
