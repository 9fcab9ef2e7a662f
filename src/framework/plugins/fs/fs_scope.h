#pragma once
// Where the file-system operations may reach. A page names a path either
// relative to one of the application's folders (`base_dir`) or absolute; the
// path must then lie inside a folder of the capability's scope, both as
// written and after every symbolic link on the way is followed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "framework/plugin.h"

namespace merrowin::framework::plugins::fs {

enum class Access { read, write };

// The folder a `base_dir` name stands for ("app_config", "app_data", ...).
Result<std::string> base_dir_path(const AppPaths& paths, std::string_view base_dir);

// Collapses "." and repeated slashes of an absolute path; refuses "..".
Result<std::string> normalize_absolute(std::string_view path);

// The real location of a path that may not exist yet: its deepest existing
// ancestor with links resolved, and the missing tail appended.
Result<std::string> real_location(const std::string& absolute_path);

bool is_inside(std::string_view path, std::string_view folder);

// The absolute path a page call may touch, or the reason it may not.
Result<std::string> resolve_in_scope(const CapabilityScopes& scopes, const AppPaths& paths,
                                     std::string_view path,
                                     const std::optional<std::string>& base_dir, Access access);

}  // namespace merrowin::framework::plugins::fs
