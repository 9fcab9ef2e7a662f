// The clipboard's text, read and written through GTK. Reading asks the
// owning program asynchronously, so a slow owner never stalls the UI thread.

#include <gtk/gtk.h>

#include <memory>

#include "framework/plugins/plugins.h"
#include "framework/plugins/support/call_args.h"

namespace merrowin::framework::plugins {
namespace {

void on_text(GtkClipboard*, const gchar* text, gpointer data) {
  std::unique_ptr<PluginCall> call(static_cast<PluginCall*>(data));
  if (text == nullptr) return call->reply->reject("the clipboard holds no text");
  call->reply->resolve(reply_text(Json(text)));
}

class ClipboardPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "clipboard"; }
  void init(PluginHost&) override {}

  void handle(PluginCall call) override {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (call.operation == "read_text") {
      gtk_clipboard_request_text(clipboard, on_text, new PluginCall(std::move(call)));
      return;
    }
    if (call.operation == "write_text") {
      auto text = string_arg(call.args, "text");
      if (!text.ok()) return call.reply->reject(text.error());
      gtk_clipboard_set_text(clipboard, text.value().data(),
                             static_cast<gint>(text.value().size()));
      return call.reply->resolve("null");
    }
    call.reply->reject(fmt::format("clipboard.{} is not supported", call.operation));
  }
};

}  // namespace

PluginPtr make_clipboard_plugin() { return std::make_unique<ClipboardPlugin>(); }

}  // namespace merrowin::framework::plugins
