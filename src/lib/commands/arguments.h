#pragma once
// Decodes a command's arguments from the call's JSON object, one key at a
// time, with the rejection texts the pages rely on.

#include <optional>
#include <string>

#include "base/json_values.h"
#include "base/page_call.h"

namespace merrowin::commands {

class ArgumentReader {
 public:
  explicit ArgumentReader(const PageCall& call) : call_(call) {}

  template <typename Convert>
  auto required(const char* key, Convert convert) const -> decltype(convert(std::declval<const Json&>())) {
    const Json* value = MW_TRY(lookup(key));
    if (!value) return invalid(key, fmt::format("command {} missing required key {}", call_.command, key));
    auto converted = convert(*value);
    if (!converted.ok()) return invalid(key, converted.error());
    return converted;
  }

  template <typename Convert>
  auto optional(const char* key, Convert convert) const
      -> Result<std::optional<std::decay_t<decltype(convert(std::declval<const Json&>()).value())>>> {
    using T = std::decay_t<decltype(convert(std::declval<const Json&>()).value())>;
    const Json* value = MW_TRY(lookup(key));
    if (!value || value->is_null()) return std::optional<T>{};
    auto converted = convert(*value);
    if (!converted.ok()) return invalid(key, converted.error());
    return std::optional<T>{std::move(converted).value()};
  }

 private:
  // The value under `key`, nullptr when absent; fails for a bytes payload.
  Result<const Json*> lookup(const char* key) const;
  Error invalid(const char* key, const std::string& reason) const;

  const PageCall& call_;
};

}  // namespace merrowin::commands
