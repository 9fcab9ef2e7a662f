#pragma once
// A page's call as it crosses the bridge: the JSON text {"token", "cmd", "args"} that the
// injected script posts, and the "plugin:<plugin>|<operation>" form of a plugin command.
// Pure text handling, so it is tested and fuzzed without a webview.

#include <string>
#include <string_view>

#include "base/records.h"
#include "base/result.h"

namespace merrowin::framework {

inline constexpr std::string_view kPluginPrefix = "plugin:";

struct CallEnvelope {
  std::string command;
  desktop::Json args = desktop::Json::object();  // as the page sent it: any JSON value
};

// The call in `text`, or the error text the page sees. Only a call carrying `token` (the
// calling window's) is accepted.
Result<CallEnvelope> read_call_envelope(std::string_view text, std::string_view token);

// Splits "plugin:<plugin>|<operation>"; false when the command is not of that form.
bool split_plugin_command(std::string_view command, std::string& plugin, std::string& operation);

}  // namespace merrowin::framework
