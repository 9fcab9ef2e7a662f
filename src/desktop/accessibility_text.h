/*
 * Trims and lower-cases text for the tree, hit-test and lookup code; trim returns a view into its
 * argument, which must outlive it, while the other two return their own strings.
 */
#pragma once
// Small text rules shared by the accessibility operations.

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>

namespace merrowin::desktop::accessibility {

inline std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  // For " ab " the first kept index is 1 and the last 2, so the length is 2.
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// Trimmed text; nothing when absent or blank.
inline std::optional<std::string> trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto inner = trim(*text);
  if (inner.empty()) return std::nullopt;
  return std::string(inner);
}

inline std::string lower(std::string_view text) {
  std::string out(text);
  // Taking unsigned char matters: std::tolower is undefined for negative values other than EOF.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace merrowin::desktop::accessibility
