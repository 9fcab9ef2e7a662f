#pragma once
// Strict conversions of single JSON values to native types, shared by the
// record readers and the command argument decoder. Each failure text is a
// description of the mismatch ("invalid type: string \"20\", expected f64").

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/records.h"

namespace merrowin::desktop {

// Parses JSON text; duplicate object keys and invalid UTF-8 are errors.
Result<Json> parse_json_strict(std::string_view text);

// A short description of a JSON value for error texts: `string "20"`, `integer -1`.
std::string describe_json_value(const Json& value);

Result<double> json_to_f64(const Json& value);
Result<int32_t> json_to_i32(const Json& value);
Result<uint32_t> json_to_u32(const Json& value);
Result<uint64_t> json_to_u64(const Json& value);
Result<bool> json_to_bool(const Json& value);
Result<std::string> json_to_string(const Json& value);
Result<std::vector<std::string>> json_to_string_list(const Json& value);

}  // namespace merrowin::desktop
