#include "platform/consent_dialog.h"

#include <gtk/gtk.h>

#include <vector>

namespace merrowin::platform {
namespace {

constexpr const char* kTitle = "Merrowin wake word";

// The one dialog that shows, and everyone waiting for its answer. UI thread only.
GtkWidget* g_dialog = nullptr;
std::vector<ConsentAnswer> g_waiting;

void settle(std::optional<bool> answer) {
  // Forgotten before it is destroyed, so its "destroy" handler finds nothing left to settle.
  GtkWidget* dialog = g_dialog;
  g_dialog = nullptr;
  if (dialog) gtk_widget_destroy(dialog);
  auto waiting = std::move(g_waiting);
  g_waiting.clear();
  for (auto& answered : waiting) answered(answer);
}

void on_response(GtkDialog*, gint response, gpointer) {
  if (response == GTK_RESPONSE_ACCEPT) return settle(true);
  if (response == GTK_RESPONSE_REJECT) return settle(false);
  settle(std::nullopt);  // closed from the title bar or with Escape: no answer
}

}  // namespace

void ask_speech_consent(const std::optional<NativeWindow>& parent, ConsentAnswer answered) {
  g_waiting.push_back(std::move(answered));
  if (g_dialog) {
    gtk_window_present(GTK_WINDOW(g_dialog));
    return;
  }
  GtkWindow* owner = parent && parent->gtk_window ? GTK_WINDOW(parent->gtk_window) : nullptr;
  // Not modal: the question must not lock the rest of the app while it waits.
  g_dialog =
      gtk_message_dialog_new(owner, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                             GTK_BUTTONS_NONE, "%s", "Let Merrowin listen for “Hey Merrowin”?");
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(g_dialog), "%s",
      "With the wake word on, Merrowin keeps the microphone open and listens for “Hey Merrowin” or "
      "“Hey Ravo” to start a conversation hands-free. The listening runs on this computer: no "
      "audio "
      "leaves it until a conversation starts. You can turn the wake word off in Settings at any "
      "time.");
  gtk_window_set_title(GTK_WINDOW(g_dialog), kTitle);
  gtk_window_set_keep_above(GTK_WINDOW(g_dialog), TRUE);
  gtk_dialog_add_button(GTK_DIALOG(g_dialog), "Don't Allow", GTK_RESPONSE_REJECT);
  gtk_dialog_add_button(GTK_DIALOG(g_dialog), "Allow", GTK_RESPONSE_ACCEPT);
  // Nothing is allowed by a stray Enter: the safe answer is the default.
  gtk_dialog_set_default_response(GTK_DIALOG(g_dialog), GTK_RESPONSE_REJECT);
  g_signal_connect(g_dialog, "response", G_CALLBACK(on_response), nullptr);
  // The parent can go first (destroy-with-parent): its waiters then hear nothing.
  g_signal_connect(g_dialog, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                     if (widget == g_dialog) {
                       g_dialog = nullptr;
                       settle(std::nullopt);
                     }
                   }),
                   nullptr);
  gtk_widget_show(g_dialog);
}

void withdraw_speech_consent() { settle(std::nullopt); }

}  // namespace merrowin::platform
