/*
 * Turns page arguments into typed values and results into replies. The readers treat an absent
 * argument and an explicit null alike: string_arg fails, optional_string_arg gives an empty
 * optional and bool_arg gives the fallback. A value of another type is an error in all three, with
 * no conversion. The answer functions settle the call exactly once, by resolve or reject.
 */
#include "framework/plugins/support/call_args.h"

namespace merrowin::framework::plugins {

Result<std::string> string_arg(const Json& args, std::string_view key) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return fail("missing argument `{}`", key);
  if (!it->is_string()) return fail("argument `{}` must be a string", key);
  return it->get<std::string>();
}

Result<std::optional<std::string>> optional_string_arg(const Json& args, std::string_view key) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return fail("argument `{}` must be a string", key);
  return std::optional<std::string>{it->get<std::string>()};
}

Result<bool> bool_arg(const Json& args, std::string_view key, bool fallback) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return fallback;
  if (!it->is_boolean()) return fail("argument `{}` must be a boolean", key);
  return it->get<bool>();
}

// Compact output with non-ASCII text left unescaped; the replace handler substitutes U+FFFD for
// invalid bytes, where the default would throw.
std::string reply_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void answer(const PluginCall& call, const Result<Json>& result) {
  if (result.ok()) {
    call.reply->resolve(reply_text(result.value()));
  } else {
    call.reply->reject(result.error());
  }
}

void answer_void(const PluginCall& call, const Result<void>& result) {
  if (result.ok()) {
    call.reply->resolve("null");
  } else {
    call.reply->reject(result.error());
  }
}

}  // namespace merrowin::framework::plugins
