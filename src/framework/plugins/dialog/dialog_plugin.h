#pragma once
// Native dialogs. Besides the plugin, the pages' alert() and confirm() are
// shown as native dialogs: connect handle_script_dialog to each webview's
// "script-dialog" signal. It answers alert and confirm without blocking the
// UI thread and leaves prompt and before-unload dialogs to WebKit.

#include <webkit2/webkit2.h>

namespace merrowin::framework::plugins {

// Signature of WebKitWebView::script-dialog; returns TRUE when it took the dialog.
gboolean handle_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer unused);

}  // namespace merrowin::framework::plugins
