#pragma once
// Reading a page call's arguments. Every reader answers the error text the
// page sees when an argument is missing or of the wrong type.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "framework/plugin.h"

namespace merrowin::framework::plugins {

Result<std::string> string_arg(const Json& args, std::string_view key);
Result<std::optional<std::string>> optional_string_arg(const Json& args, std::string_view key);
Result<bool> bool_arg(const Json& args, std::string_view key, bool fallback);

// Settles a call from a result: the value as JSON, or the error text.
void answer(const PluginCall& call, const Result<Json>& result);
void answer_void(const PluginCall& call, const Result<void>& result);

// Dumps JSON for a reply; text that is not valid UTF-8 is repaired, never thrown on.
std::string reply_text(const Json& value);

}  // namespace merrowin::framework::plugins
