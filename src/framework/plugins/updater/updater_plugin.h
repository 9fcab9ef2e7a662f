#pragma once
// The updater with its install folder chosen by the caller (tests); the
// application uses make_updater_plugin(), which updates the folder of the
// running executable.

#include <cstdint>
#include <string>

#include "framework/plugin.h"

namespace merrowin::framework::plugins {

struct UpdaterOptions {
  std::string install_dir;  // empty: the folder of the running executable
  // A package larger than this is refused, before its download completes.
  uint64_t max_package_bytes = uint64_t{512} << 20;
};

PluginPtr make_updater_plugin(UpdaterOptions options);

}  // namespace merrowin::framework::plugins
