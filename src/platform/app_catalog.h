#pragma once
// The desktop applications installed for this user, as the desktop's
// launchers know them.

#include <string>
#include <vector>

#include "base/result.h"

namespace merrowin::platform {

struct InstalledApp {
  std::string id;               // desktop entry id without ".desktop", e.g. "org.gnome.Calculator"
  std::string name;             // localised display name
  std::string executable;       // base name of the program it runs, may be empty
  std::string startup_wm_class; // may be empty
};

std::vector<InstalledApp> installed_apps();

// Launches the installed application with this desktop entry id; never a
// path or a command line.
Result<void> launch_installed_app(const std::string& id);

}  // namespace merrowin::platform
