// The floor our bridge is measured against: WebKitGTK's own script message
// with reply, with a handler that answers at once. Prints the mean round trip
// of sequential calls and of 4 MB replies, in milliseconds.
//   bare_round_trip [CALLS [BIG_CALLS]]   (defaults 10000 and 50; 0 big calls skips them)
//   bare_round_trip --quick               a few calls, only to show that the round trip still works
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

int calls = 10000;
int big_calls = 50;
constexpr size_t kBigBytes = 4u << 20;

const char* kPage = R"(<!doctype html><script>
async function bench() {
  const h = window.webkit.messageHandlers.bench;
  for (let i = 0; i < 200; i++) await h.postMessage("small");
  let t = performance.now();
  for (let i = 0; i < %d; i++) await h.postMessage("small");
  const small = (performance.now() - t) / %d;
  t = performance.now();
  for (let i = 0; i < %d; i++) { const r = await h.postMessage("big"); if (r.length < 4000000) throw "short"; }
  const big = %d > 0 ? (performance.now() - t) / %d : null;
  h.postMessage(JSON.stringify({small, big}));
}
bench();
</script>)";

std::string big_reply(kBigBytes, 'x');

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer) {
  char* text = jsc_value_to_string(value);
  std::string message(text);
  g_free(text);
  JSCContext* context = jsc_value_get_context(value);
  if (message == "small") {
    JSCValue* answer = jsc_value_new_string(context, "1null");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
  } else if (message == "big") {
    JSCValue* answer = jsc_value_new_string(context, big_reply.c_str());
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
  } else {
    std::printf("%s\n", message.c_str());
    std::fflush(stdout);
    gtk_main_quit();
  }
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc > 1 && std::string_view(argv[1]) == "--quick") {
    calls = 200;
    big_calls = 2;
  } else {
    if (argc > 1) calls = std::max(1, std::atoi(argv[1]));
    if (argc > 2) big_calls = std::max(0, std::atoi(argv[2]));
  }
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  g_signal_connect(manager, "script-message-with-reply-received::bench", G_CALLBACK(on_message),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bench", nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  gtk_widget_show_all(window);
  char page[2048];
  std::snprintf(page, sizeof page, kPage, calls, calls, big_calls, big_calls, big_calls);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "http://localhost/");
  gtk_main();
  return 0;
}
