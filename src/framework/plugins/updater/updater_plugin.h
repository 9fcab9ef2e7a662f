#pragma once
// The updater with its install folder chosen by the caller (tests); the
// application uses make_updater_plugin(), which updates the folder of the
// running executable.

#include <string>

#include "framework/plugin.h"

namespace merrowin::framework::plugins {

struct UpdaterOptions {
  std::string install_dir;  // empty: the folder of the running executable
};

PluginPtr make_updater_plugin(UpdaterOptions options);

}  // namespace merrowin::framework::plugins
