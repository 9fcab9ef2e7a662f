/*
 * Parses the JSON text a page posts into a command with arguments, checking its token before its
 * command, and splits plugin commands into plugin and operation; bad input gives an error or
 * false.
 */
#include "framework/call_envelope.h"

namespace merrowin::framework {

Result<CallEnvelope> read_call_envelope(std::string_view text, std::string_view token) {
  desktop::Json envelope = desktop::Json::parse(text, nullptr, false);
  if (envelope.is_discarded() || !envelope.is_object()) {
    return fail("invalid page call: the envelope is not a JSON object");
  }
  auto token_field = envelope.find("token");
  if (token_field == envelope.end() || !token_field->is_string() ||
      token_field->get_ref<const std::string&>() != token) {
    return fail("calls are accepted from the app's own pages only");
  }
  auto command = envelope.find("cmd");
  if (command == envelope.end() || !command->is_string() ||
      command->get_ref<const std::string&>().empty()) {
    return fail("invalid page call: `cmd` must be a non-empty string");
  }
  CallEnvelope call;
  call.command = command->get<std::string>();
  // Missing `args` keeps the default empty object, while an explicit null is passed on as null.
  if (auto args = envelope.find("args"); args != envelope.end()) call.args = std::move(*args);
  return call;
}

bool split_plugin_command(std::string_view command, std::string& plugin, std::string& operation) {
  if (command.substr(0, kPluginPrefix.size()) != kPluginPrefix) return false;
  std::string_view rest = command.substr(kPluginPrefix.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return false;
  plugin = rest.substr(0, bar);
  operation = rest.substr(bar + 1);
  // A second bar is refused, though both outputs are already written by then: "plugin:a|b|c"
  // leaves "a" and "b|c".
  return operation.find('|') == std::string::npos;
}

}  // namespace merrowin::framework
