#pragma once
// Installing a verified update package. The package is a gzip-compressed tar
// of the whole app folder (the executable `ravomerrowin`, the wake helper and
// the marker file ".merrowin-app"). It is unpacked beside the installed
// folder, checked, and then swapped in with one atomic rename, so the app
// folder is always either the old app or the new one.

#include <string>
#include <string_view>

#include "base/result.h"

namespace merrowin::framework::plugins::updater {

inline constexpr const char* kAppMarkerFile = ".merrowin-app";
inline constexpr const char* kAppExecutable = "ravomerrowin";

// The folder of the running executable.
std::string running_app_folder();

// `archive` is the package's bytes, already verified.
Result<void> install_package(std::string_view archive, const std::string& install_dir);

// Removes a folder tree without following links.
void remove_tree(const std::string& path);

}  // namespace merrowin::framework::plugins::updater
