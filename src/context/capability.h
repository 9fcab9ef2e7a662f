#pragma once
// The permission capability: which windows may call which platform
// operations, and the scopes the plugins enforce (link addresses, folders).
// The desk commands are outside it.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace merrowin::context {

// Folders named by role; the framework resolves them to the app's own folders.
enum class BaseDir { AppConfig, AppData, AppLocalData, AppCache, AppLog };

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;  // label patterns, '*' matches any run of characters
  bool local_only = true;            // the app's own pages only
  std::map<std::string, std::set<std::string>, std::less<>> permissions;  // area -> operations
  std::vector<std::string> open_url_patterns;
  std::vector<BaseDir> fs_read_dirs;   // each folder and everything below it
  std::vector<BaseDir> fs_write_dirs;  // text-file writes

  bool applies_to(std::string_view label) const;
  bool grants(std::string_view area, std::string_view operation) const;
};

bool label_pattern_matches(std::string_view pattern, std::string_view label);

}  // namespace merrowin::context
