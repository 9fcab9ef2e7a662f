#pragma once
// Which addresses the link opener may open: the capability lists glob
// patterns ("https://*", "mailto:*"), where "*" stands for any run of
// characters. The scheme is compared without regard to case, as URLs define.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace merrowin::framework::plugins::opener {

bool glob_matches(std::string_view text, std::string_view pattern);

// The URL is well formed and matches one of the patterns.
Result<void> check_url_in_scope(std::string_view url, const std::vector<std::string>& patterns);

}  // namespace merrowin::framework::plugins::opener
