#pragma once
// The platform plugins, registered by start-up in this order.

#include "framework/plugin.h"

namespace merrowin::framework::plugins {

PluginPtr make_opener_plugin();           // "opener"
PluginPtr make_fs_plugin();               // "fs"
PluginPtr make_dialog_plugin();           // "dialog"
PluginPtr make_clipboard_plugin();        // "clipboard"
PluginPtr make_notification_plugin();     // "notification"
PluginPtr make_global_shortcut_plugin();  // "global-shortcut"
PluginPtr make_process_plugin();          // "process"
PluginPtr make_updater_plugin();          // "updater"
PluginPtr make_secure_store_plugin();     // "secure-store": the sign-in record

}  // namespace merrowin::framework::plugins
