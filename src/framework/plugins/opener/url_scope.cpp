/*
 * Decides whether a link may be opened by testing it against a list of glob patterns.
 * check_url_in_scope refuses text holding spaces or control bytes, then text without a scheme;
 * after that it lowercases the scheme and tries glob_matches on one pattern after another. The
 * first match allows the link, and an empty list allows none.
 */
#include "framework/plugins/opener/url_scope.h"

#include <cctype>

namespace merrowin::framework::plugins::opener {
namespace {

// RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
size_t scheme_length(std::string_view url) {
  if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0]))) return 0;
  for (size_t i = 1; i < url.size(); ++i) {
    char c = url[i];
    if (c == ':') return i;
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

}  // namespace

bool glob_matches(std::string_view text, std::string_view pattern) {
  size_t t = 0, p = 0;
  // On a mismatch the last star takes in one more character and matching resumes after it. For
  // "aab" against "*ab" the star first covers nothing, fails at the second "a", then covers one
  // "a" and matches.
  size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Result<void> check_url_in_scope(std::string_view url, const std::vector<std::string>& patterns) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return fail("\"{}\" is not a valid URL", url);
  }
  size_t scheme_end = scheme_length(url);
  if (scheme_end == 0) return fail("\"{}\" is not a valid URL", url);
  std::string normal(url);
  // Only the link's scheme is lowercased, so a pattern has to spell its scheme in lower case to
  // match.
  for (size_t i = 0; i < scheme_end; ++i) {
    normal[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(normal[i])));
  }
  for (const auto& pattern : patterns) {
    if (glob_matches(normal, pattern)) return {};
  }
  return fail("opening \"{}\" is not allowed", url);
}

}  // namespace merrowin::framework::plugins::opener
