#pragma once
// The framework's own operations: windows, events, the app, webviews.

#include <string>
#include <string_view>
#include <utility>

#include "framework/plugin.h"

namespace merrowin::framework {

class Application;

bool is_core_plugin(std::string_view plugin);
// UI thread; settles call.reply.
void handle_core_call(Application& app, PluginCall call);

// The capability's name (area, operation) for a plugin operation as the pages spell it.
std::pair<std::string, std::string> capability_operation(const std::string& plugin, const std::string& operation);

}  // namespace merrowin::framework
