#pragma once
// One value-or-error type for the whole native side. A desktop operation
// answers a value or one human-readable error text; the text is what a page's
// call is rejected with, so it is never wrapped or prefixed on the way out.

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace merrowin {

struct Error {
  std::string message;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }

template <typename... Args>
Error fail(fmt::format_string<Args...> format, Args&&... args) {
  return Error{fmt::format(format, std::forward<Args>(args)...)};
}

// How much of a value from outside a message repeats.
inline constexpr std::size_t kEchoLimit = 200;

// A value from outside (an app name, a key, a label) as a message repeats it:
// at most `limit` bytes, cut before a UTF-8 character and marked with an
// ellipsis, so a huge argument never comes back whole.
inline std::string echo(std::string_view value, std::size_t limit = kEchoLimit) {
  if (value.size() <= limit) return std::string(value);
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
  return std::string(value.substr(0, cut)) + "\u2026";
}

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }

  const std::string& error() const { return std::get<1>(state_).message; }
  Error take_error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_.message; }
  Error take_error() && { return std::move(error_); }

 private:
  Error error_;
  bool failed_ = false;
};

}  // namespace merrowin

// Propagate an error from an expression of type Result<T>; otherwise yields the value.
#define MW_TRY(expr)                                             \
  ({                                                             \
    auto mw_try_result_ = (expr);                                \
    if (!mw_try_result_.ok()) return std::move(mw_try_result_).take_error(); \
    std::move(mw_try_result_).value();                           \
  })

// Propagate an error from an expression of type Result<void>.
#define MW_TRY_VOID(expr)                                        \
  do {                                                           \
    auto mw_try_result_ = (expr);                                \
    if (!mw_try_result_.ok()) return std::move(mw_try_result_).take_error(); \
  } while (0)
