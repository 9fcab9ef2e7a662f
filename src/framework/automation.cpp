/*
 * Turns on WebKit's automation for a web context and answers a WebDriver session's requests for
 * pages with the app's own windows. Enabling it connects the session-start signal; that handler
 * describes the app to the session and connects the handler that supplies webviews. One state
 * object passes through both, so window numbering carries on from one session to the next.
 */
#include "framework/automation.h"

#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <cstdio>

#include "framework/application.h"

namespace merrowin::framework {
namespace {

struct AutomationState {
  Application* app;
  bool main_handed_out = false;
  int next_window = 1;
};

// WebDriver asks for a browsing context when its session starts and for each
// new window: the first is the main window, later ones are new app windows.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, AutomationState* state) {
  Application& app = *state->app;
  // Without a main window the flag stays false, so a new window is made now and a later request
  // can still get main.
  if (!state->main_handed_out) {
    if (Window* main = app.find_window("main")) {
      state->main_handed_out = true;
      return main->webview();
    }
  }
  WindowOptions options;
  options.label = fmt::format("automation-{}", state->next_window++);
  options.url = "index.html";
  auto created = app.create_window(options);
  if (!created) {
    std::fprintf(stderr, "[automation] %s\n", created.error().c_str());
    return nullptr;
  }
  return created.value()->webview();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, AutomationState* state) {
  const auto& config = state->app->context().config;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, state->app->context().package.name.c_str());
  // Parts the version text lacks stay 0: "2.1" gives 2, 1, 0, and "2.1.3-rc" gives 2, 1, 3.
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(config.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), state);
}

}  // namespace

void enable_automation(Application& app, WebKitWebContext* context) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  auto* state = new AutomationState{&app};  // lives as long as the app
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), state);
}

}  // namespace merrowin::framework
