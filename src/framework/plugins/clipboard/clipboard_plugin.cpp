// The clipboard's text, read and written through GTK. Reading asks the
// owning program asynchronously, so a slow owner never stalls the UI thread.

#include <gtk/gtk.h>

#include <memory>

#include "framework/plugins/plugins.h"
#include "framework/plugins/support/call_args.h"

namespace merrowin::framework::plugins {
namespace {

// An empty clipboard and one holding only an image or files both have no
// text; the pages restore the first after a paste and leave the second alone.
void on_targets(GtkClipboard*, GdkAtom*, gint count, gpointer data) {
  std::unique_ptr<PluginCall> call(static_cast<PluginCall*>(data));
  call->reply->reject(count > 0 ? "the clipboard holds no text" : "the clipboard is empty");
}

void on_text(GtkClipboard* clipboard, const gchar* text, gpointer data) {
  if (text == nullptr) return gtk_clipboard_request_targets(clipboard, on_targets, data);
  std::unique_ptr<PluginCall> call(static_cast<PluginCall*>(data));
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
    if (call.operation == "clear") {
      // Only what we put there: another program's clipboard is never emptied.
      // GDK wraps the windows of programs it has talked to as foreign ones.
      GdkWindow* owner = gdk_selection_owner_get(GDK_SELECTION_CLIPBOARD);
      if (owner != nullptr && gdk_window_get_window_type(owner) != GDK_WINDOW_FOREIGN)
        gtk_clipboard_clear(clipboard);
      return call.reply->resolve("null");
    }
    call.reply->reject(fmt::format("clipboard.{} is not supported", call.operation));
  }
};

}  // namespace

PluginPtr make_clipboard_plugin() { return std::make_unique<ClipboardPlugin>(); }

}  // namespace merrowin::framework::plugins
