#pragma once

#include <cstdint>
#include <string>

namespace merrowin::wake {

// An error as the helper reports it: a domain naming the facility that failed
// and that facility's own code. The description is kept for the benign-error
// test of the recognition path; it never reaches a line.
struct ErrorInfo {
  std::string domain;
  std::int64_t code = 0;
  std::string description;
};

}  // namespace merrowin::wake
