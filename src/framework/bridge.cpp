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

// One page call and its reply object. Every answer goes back as the reply's
// error text, "1" and the JSON reply or "0" and the error text, and the page's
// transport tells the two apart by the mark. Nothing of the message's script
// context is used: WebKit makes a new one for messages about every second and
// ends the old one on its own schedule, and values made in a context kept past
// that corrupted the UI process's heap. The error road is also the quicker one
// for the page: a value is serialised in the UI process and rebuilt in the page.
struct PendingCall {
  WebKitScriptMessageReply* reply;  // our reference, for the call's whole life
  // Answered at once while the call's own message signal runs; later answers wait for the main
  // loop, so an answer never goes out inside another call's signal, before that call's reply.
  bool in_signal = true;
  bool settled = false;

  explicit PendingCall(WebKitScriptMessageReply* r) : reply(webkit_script_message_reply_ref(r)) {}
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
  ~PendingCall() {
    // Letting go of a reply never settled (its responder was dropped) answers the page with
    // undefined, which its call takes as a failure. WebKit objects live on the UI thread.
    auto release = [reply = reply] { webkit_script_message_reply_unref(reply); };
    if (on_ui_thread()) release();
    else post_to_ui_thread(release);
  }
};

// "1" and the JSON reply, or "0" and the error text: what the page's transport reads.
std::string marked(bool ok, const std::string& body) {
  std::string text;
  text.reserve(body.size() + 1);
  text += ok ? '1' : '0';
  text += body;
  return text;
}

void settle(PendingCall& call, bool ok, const std::string& body) {
  if (call.settled) return;
  call.settled = true;
  // JSON texts and error texts hold no NUL byte, so the C string is the whole text.
  webkit_script_message_reply_return_error_message(call.reply, marked(ok, body).c_str());
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    BridgeTarget* target) {
  Window* window = target->app->find_window(target->label);
  auto reject_now = [&](const std::string& error) {
    webkit_script_message_reply_return_error_message(reply, marked(false, error).c_str());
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
  auto pending = std::make_shared<PendingCall>(reply);
  auto responder = std::make_shared<commands::Responder>([pending](bool ok, std::string body) {
    // Replies may be settled on any thread; WebKit objects are touched on the UI thread only.
    if (on_ui_thread() && pending->in_signal) {
      settle(*pending, ok, body);
      return;
    }
    post_to_ui_thread([pending, ok, body = std::move(body)] { settle(*pending, ok, body); });
  });
  target->app->handle_page_call(*window, std::move(envelope.value().command),
                                std::move(envelope.value().args), responder);
  pending->in_signal = false;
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
