#include "base/json_values.h"

#include <limits>
#include <set>

namespace merrowin::desktop {
namespace {

// Wraps the DOM builder and refuses an object key given twice: the plain
// parser would silently keep the last one.
class StrictSax {
 public:
  explicit StrictSax(Json& root) : dom_(root, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const std::string& s) { return dom_.number_float(v, s); }
  bool string(std::string& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) {
    keys_.emplace_back();
    return dom_.start_object(n);
  }
  bool key(std::string& k) {
    if (!keys_.back().insert(k).second) {
      error = "duplicate field `" + k + "`";
      return false;
    }
    return dom_.key(k);
  }
  bool end_object() {
    keys_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return dom_.start_array(n); }
  bool end_array() { return dom_.end_array(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    std::string what = e.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (auto close = what.find("] "); what.rfind("[json.exception", 0) == 0 && close != std::string::npos)
      what = what.substr(close + 2);
    error = what;
    return false;
  }

  std::string error;

 private:
  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::vector<std::set<std::string>> keys_;
};

Error type_error(const Json& value, std::string_view expected) {
  return fail("invalid type: {}, expected {}", describe_json_value(value), expected);
}

Error value_error(const Json& value, std::string_view expected) {
  return fail("invalid value: {}, expected {}", describe_json_value(value), expected);
}

}  // namespace

Result<Json> parse_json_strict(std::string_view text) {
  Json root;
  StrictSax sax(root);
  bool ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
  if (!ok) return fail(sax.error.empty() ? std::string("invalid JSON") : sax.error);
  return root;
}

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::string: return fmt::format("string {}", echo(value.dump()));
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "unsupported value";
  }
}

Result<double> json_to_f64(const Json& value) {
  if (!value.is_number()) return type_error(value, "f64");
  return value.get<double>();
}

namespace {
template <typename T>
Result<T> json_to_integer(const Json& value, std::string_view name) {
  if (value.is_number_float() || !value.is_number()) return type_error(value, name);
  if (value.is_number_unsigned()) {
    auto v = value.get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) return value_error(value, name);
    return static_cast<T>(v);
  }
  auto v = value.get<int64_t>();
  if constexpr (std::is_unsigned_v<T>) {
    if (v < 0) return value_error(value, name);
    if (static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
      return value_error(value, name);
  } else {
    if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
      return value_error(value, name);
  }
  return static_cast<T>(v);
}
}  // namespace

Result<int32_t> json_to_i32(const Json& value) { return json_to_integer<int32_t>(value, "i32"); }
Result<uint32_t> json_to_u32(const Json& value) { return json_to_integer<uint32_t>(value, "u32"); }
Result<uint64_t> json_to_u64(const Json& value) { return json_to_integer<uint64_t>(value, "u64"); }

Result<bool> json_to_bool(const Json& value) {
  if (!value.is_boolean()) return type_error(value, "a boolean");
  return value.get<bool>();
}

Result<std::string> json_to_string(const Json& value) {
  if (!value.is_string()) return type_error(value, "a string");
  return value.get<std::string>();
}

Result<std::vector<std::string>> json_to_string_list(const Json& value) {
  if (!value.is_array()) return type_error(value, "a sequence");
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& item : value) out.push_back(MW_TRY(json_to_string(item)));
  return out;
}

}  // namespace merrowin::desktop
