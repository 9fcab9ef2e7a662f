#pragma once
// Everything the executable carries about itself, built once at start-up and
// kept by the framework for the life of the process.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "context/app_config.h"
#include "context/asset_provider.h"
#include "context/capability.h"

namespace merrowin::context {

struct Icon {
  int width = 0;
  int height = 0;
  std::span<const uint8_t> rgba;
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  Icon default_window_icon;
  AssetProvider assets;
  Capability capability;
};

// Builds the context from the embedded assets. Throws when one of its
// compiled-in texts does not parse (a version, an address, a label pattern).
AppContext build_app_context(EmbeddedAssetSet assets);

// The body of the start-up thread: hands the set to the builder, once.
AppContext run_context_builder(EmbeddedAssetSet assets);

// Runs `build` on a named thread with an 8 MiB stack and waits for it. When
// the thread cannot be created, or the build throws, writes its line to
// standard error and ends the process with status 101.
AppContext build_context_on_startup_thread(std::function<AppContext()> build);

}  // namespace merrowin::context
