/*
 * Decides where a window's webview may go and what its page may ask for. attach_navigation_guard
 * connects three signal handlers to the view, and they share one heap record naming the
 * application and the window. Navigations and permission requests are both judged by is_app_url
 * against the app's origin; refused links go on to the opener plugin. When a new document takes
 * over, the window is reported as having lost its old page.
 */
#include "framework/navigation.h"

#include <webkit2/webkit2.h>

#include <cstdio>

#include "framework/application.h"
#include "framework/event_hub.h"

namespace merrowin::framework {
namespace {

struct GuardTarget {
  Application* app;
  std::string label;
};

// Goes through the same plugin call a page would make. No page waits for the answer, so the reply
// only logs a failure; it keeps its own copy of the URL because it may run after this function
// returns.
void open_externally(Application& app, const std::string& label, const std::string& url) {
  PluginCall call;
  call.plugin = "opener";
  call.operation = "open_url";
  call.args = {{"url", url}};
  call.window_label = label;
  call.reply = std::make_shared<commands::Responder>([url](bool ok, std::string body) {
    if (!ok) std::fprintf(stderr, "[windows] link %s not opened: %s\n", url.c_str(), body.c_str());
  });
  app.call_plugin(std::move(call));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          GuardTarget* target) {
  // A response decision is not a navigation decision, so the cast below would be wrong for it;
  // FALSE leaves it to WebKit.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action_decision = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(action_decision);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string url = uri ? uri : "";
  // There is no telling the top frame from a subframe here, so both stay on the app's pages;
  // "about:" documents (blank frames) carry no address of their own.
  bool allowed = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                 (is_app_url(*target->app, url) || url.rfind("about:", 0) == 0);
  if (allowed) return FALSE;
  // Only navigations inside the view can pass, so a request for a new window ends here even when
  // it names an app URL.
  webkit_policy_decision_ignore(decision);
  if (webkit_navigation_action_is_user_gesture(action) ||
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
    open_externally(*target->app, target->label, url);
  else
    std::fprintf(stderr, "[windows] navigation of %s to %s refused\n", target->label.c_str(), url.c_str());
  return TRUE;
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, GuardTarget* target) {
  const char* uri = webkit_web_view_get_uri(view);
  bool app_page = uri && is_app_url(*target->app, uri);
  // The pages record the microphone; nothing else of this kind is granted, and never to a foreign
  // page.
  if (app_page && WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) &&
      webkit_user_media_permission_is_for_audio_device(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request)) &&
      !webkit_user_media_permission_is_for_video_device(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request))) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, GuardTarget* target) {
  // A new document starts without listeners; the old page's registrations are void.
  if (event == WEBKIT_LOAD_COMMITTED) target->app->page_gone(target->label);
}

}  // namespace

bool is_app_url(const Application& app, std::string_view url) {
  const std::string& origin = app.app_origin();
  if (url.size() < origin.size() || url.substr(0, origin.size()) != origin) return false;
  if (url.size() == origin.size()) return true;
  // The prefix alone is not enough. With an origin ending in "app", a URL that goes on with "le/x"
  // also has the prefix, but its next character is 'l' and it fails, while "/x" passes.
  char next = url[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

void attach_navigation_guard(Application& app, Window& window) {
  auto* target = new GuardTarget{&app, window.label()};
  GClosureNotify release = [](gpointer data, GClosure*) { delete static_cast<GuardTarget*>(data); };
  WebKitWebView* view = window.webview();
  // Only this connection gets the release function, so the shared target is deleted once; the
  // other two handlers just borrow it.
  g_signal_connect_data(view, "decide-policy", G_CALLBACK(on_decide_policy), target, release, GConnectFlags(0));
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), target);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), target);
}

}  // namespace merrowin::framework
