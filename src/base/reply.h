#pragma once
// JSON texts of the plain replies (null, bool, string, single records).

#include <string>

#include "base/records.h"

namespace merrowin::commands {

inline std::string json_text(const desktop::Json& json) {
  // Strings from the desktop (titles, values) may hold invalid UTF-8: replace, never throw.
  return json.dump(-1, ' ', false, desktop::Json::error_handler_t::replace);
}
inline std::string null_reply() { return "null"; }
inline std::string bool_reply(bool v) { return v ? "true" : "false"; }
inline std::string string_reply(const std::string& v) { return json_text(desktop::Json(v)); }

}  // namespace merrowin::commands
