#pragma once
// Replaces a file's whole content so that a crash leaves either the old file
// or the new one, never a mix: a temporary file beside it is written and
// flushed, then renamed over it, and the folder entry is flushed too.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/result.h"

namespace merrowin::framework::plugins::fs {

Result<void> write_file_atomically(const std::string& path, std::string_view contents,
                                   mode_t mode = 0644);

// Creates a folder and its missing parents.
Result<void> make_directories(const std::string& path, mode_t mode = 0755);

}  // namespace merrowin::framework::plugins::fs
