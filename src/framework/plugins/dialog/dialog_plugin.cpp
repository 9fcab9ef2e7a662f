// Message, question and file dialogs with GTK. Every dialog is modal to the
// calling window and answered from its "response" signal, never from a
// nested main loop, so the UI thread keeps running while it is open.

#include "framework/plugins/dialog/dialog_plugin.h"

#include <gtk/gtk.h>

#include <memory>

#include "framework/plugins/plugins.h"
#include "framework/plugins/support/call_args.h"

namespace merrowin::framework::plugins {
namespace {

// Decides the shape of the reply: none always resolves to null, boolean to true or false depending
// on the button.
enum class Answer { none, boolean };

// Carries the call from run() to the response handler. It owns the call, and with it the reply,
// while the dialog is open.
struct PendingMessage {
  PluginCall call;
  Answer answer;
};

// An absent or unknown kind falls through to the info icon. An empty optional compares unequal to
// the literals, so it needs no check of its own.
GtkMessageType message_type(const std::optional<std::string>& kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

// With a title, the title becomes the headline and the message the smaller text below it; without
// one, the message is the headline. The texts go in through "%s" so that a percent sign in them is
// not read as a format. No buttons are set here: each caller must add its own before showing the
// dialog.
GtkWidget* message_dialog(GtkWindow* parent, GtkMessageType type, const std::string& title,
                          const std::string& message) {
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      GTK_BUTTONS_NONE, "%s", title.empty() ? message.c_str() : title.c_str());
  if (!title.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
  }
  gtk_window_set_title(GTK_WINDOW(dialog), title.empty() ? "Merrowin" : title.c_str());
  return dialog;
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingMessage> pending(static_cast<PendingMessage*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (pending->answer == Answer::none) return pending->call.reply->resolve("null");
  // Closing the window without choosing a button gives another response code, so it counts as
  // false, like Cancel.
  pending->call.reply->resolve(response == GTK_RESPONSE_OK ? "true" : "false");
}

// Resolves to null when the user cancels, to an array when several files may be chosen, and
// otherwise to a single string. Picking just "/a" therefore gives ["/a"] with multiple set and
// "/a" without it.
void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PluginCall> call(static_cast<PluginCall*>(data));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  Json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    bool multiple = gtk_file_chooser_get_select_multiple(chooser);
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    // The array is made only after an accept, so a cancelled dialog stays null and can be told
    // from an empty selection.
    if (multiple) result = Json::array();
    for (GSList* item = files; item != nullptr; item = item->next) {
      auto* name = static_cast<char*>(item->data);
      if (multiple) {
        result.push_back(name);
      } else if (result.is_null()) {
        result = name;
      }
      // The chooser hands over both the names and the list. The JSON value has its own copy by
      // now, so each name can be freed here and the list after the loop.
      g_free(name);
    }
    g_slist_free(files);
  }
  // A native dialog is a plain object, not a widget, so it is released by dropping the reference
  // from its creation. This must come after the last use of chooser, which is the same object.
  g_object_unref(dialog);
  call->reply->resolve(reply_text(result));
}

// Holds the reference that handle_script_dialog takes; the response handler gives it back.
struct PendingScriptDialog {
  WebKitScriptDialog* dialog;
};

void on_script_dialog_response(GtkDialog* widget, gint response, gpointer data) {
  std::unique_ptr<PendingScriptDialog> pending(static_cast<PendingScriptDialog*>(data));
  gtk_widget_destroy(GTK_WIDGET(widget));
  if (webkit_script_dialog_get_dialog_type(pending->dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    // Only a confirm has a result to set, and it must be set before the close below hands the
    // answer to the page.
    webkit_script_dialog_confirm_set_confirmed(pending->dialog, response == GTK_RESPONSE_OK);
  }
  // A script dialog kept beyond its signal has to be closed explicitly to tell WebKit that it is
  // finished; the page's script waits until then.
  webkit_script_dialog_close(pending->dialog);
  webkit_script_dialog_unref(pending->dialog);
}

class DialogPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  void init(PluginHost& host) override { host_ = &host; }

  void handle(PluginCall call) override {
    // On success the reply is settled later by a response handler. run() moves the call away only
    // once nothing in it can fail any more, so after an error call.reply is still here to reject.
    auto done = run(call);
    if (!done.ok()) call.reply->reject(done.error());
  }

 private:
  // Gives null when the window is no longer found; the dialog then opens without a parent.
  GtkWindow* parent_of(const PluginCall& call) {
    auto window = host_->app().find_window(call.window_label);
    return window ? static_cast<GtkWindow*>(window->gtk_window) : nullptr;
  }

  Result<void> run(PluginCall& call) {
    const std::string& op = call.operation;
    if (op == "message" || op == "ask" || op == "confirm") {
      // The arguments are checked before the widget is created, so a bad one returns early with no
      // dialog to clean up.
      std::string message = MW_TRY(string_arg(call.args, "message"));
      std::string title = MW_TRY(optional_string_arg(call.args, "title")).value_or("");
      auto kind = MW_TRY(optional_string_arg(call.args, "kind"));
      auto ok_label = MW_TRY(optional_string_arg(call.args, "ok_label"));
      auto cancel_label = MW_TRY(optional_string_arg(call.args, "cancel_label"));
      GtkWidget* dialog = message_dialog(parent_of(call), message_type(kind), title, message);
      Answer answer = Answer::none;
      if (op == "message") {
        gtk_dialog_add_button(GTK_DIALOG(dialog), ok_label.value_or("OK").c_str(), GTK_RESPONSE_OK);
      } else {
        bool ask = op == "ask";
        gtk_dialog_add_button(GTK_DIALOG(dialog),
                              cancel_label.value_or(ask ? "No" : "Cancel").c_str(),
                              GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(dialog), ok_label.value_or(ask ? "Yes" : "OK").c_str(),
                              GTK_RESPONSE_OK);
        answer = Answer::boolean;
      }
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
      // g_signal_connect is a macro, so the extra parentheses keep the comma inside the braces
      // from splitting the argument. The call is moved from here on, and op, which refers into it,
      // must not be read again.
      g_signal_connect(dialog, "response", G_CALLBACK(on_message_response),
                       (new PendingMessage{std::move(call), answer}));
      gtk_widget_show(dialog);
      return {};
    }
    if (op == "open" || op == "save") {
      bool save = op == "save";
      std::string title = MW_TRY(optional_string_arg(call.args, "title")).value_or("");
      auto default_path = MW_TRY(optional_string_arg(call.args, "default_path"));
      bool directory = MW_TRY(bool_arg(call.args, "directory", false));
      bool multiple = MW_TRY(bool_arg(call.args, "multiple", false));
      // Saving wins over directory: a save call with directory set still opens a save dialog.
      GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                    : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                : GTK_FILE_CHOOSER_ACTION_OPEN;
      GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
          title.empty() ? nullptr : title.c_str(), parent_of(call), action, nullptr, nullptr);
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
      // GTK does not allow several files in a save dialog, so multiple is ignored there and the
      // reply stays a single string.
      gtk_file_chooser_set_select_multiple(chooser, !save && multiple);
      if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (default_path && !default_path->empty()) {
        if (g_file_test(default_path->c_str(), G_FILE_TEST_IS_DIR)) {
          gtk_file_chooser_set_current_folder(chooser, default_path->c_str());
        } else if (save) {
          // The file to save may not exist yet, so folder and name are set apart: "/a/notes.txt"
          // opens "/a" with "notes.txt" filled in. A bare "notes.txt" has the folder ".", which is
          // not absolute, so only the name is used.
          gchar* base = g_path_get_basename(default_path->c_str());
          gchar* folder = g_path_get_dirname(default_path->c_str());
          if (g_path_is_absolute(folder)) gtk_file_chooser_set_current_folder(chooser, folder);
          gtk_file_chooser_set_current_name(chooser, base);
          g_free(base);
          g_free(folder);
        } else {
          gtk_file_chooser_set_filename(chooser, default_path->c_str());
        }
      }
      if (auto filters = call.args.find("filters");
          filters != call.args.end() && filters->is_array()) {
        for (const auto& entry : *filters) {
          if (!entry.is_object()) continue;
          GtkFileFilter* filter = gtk_file_filter_new();
          gtk_file_filter_set_name(filter, entry.value("name", "").c_str());
          for (const auto& extension : entry.value("extensions", Json::array())) {
            if (extension.is_string()) {
              // Extensions come without a dot: "png" becomes the pattern "*.png". Entries of the
              // wrong type are skipped rather than failing the call.
              gtk_file_filter_add_pattern(filter, ("*." + extension.get<std::string>()).c_str());
            }
          }
          gtk_file_chooser_add_filter(chooser, filter);
        }
      }
      g_signal_connect(dialog, "response", G_CALLBACK(on_file_response),
                       new PluginCall(std::move(call)));
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
      return {};
    }
    return fail("dialog.{} is not supported", op);
  }

  // Borrowed from init(), which must run before the first handle().
  PluginHost* host_ = nullptr;
};

}  // namespace

gboolean handle_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
  auto type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  // For a view that is in no window this returns the topmost widget it has, possibly the view
  // itself, hence the type check before using it as a parent.
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWindow* parent = GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
  bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  GtkWidget* widget = message_dialog(parent, confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, "",
                                     webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(widget), "Merrowin");
  if (confirm) gtk_dialog_add_button(GTK_DIALOG(widget), "Cancel", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(widget), "OK", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_OK);
  // The reference keeps the script dialog open after this handler returns; without it WebKit would
  // end the dialog before the user has answered.
  webkit_script_dialog_ref(dialog);
  g_signal_connect(widget, "response", G_CALLBACK(on_script_dialog_response),
                   new PendingScriptDialog{dialog});
  gtk_widget_show(widget);
  return TRUE;
}

PluginPtr make_dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace merrowin::framework::plugins
