#pragma once
// What the build embeds into the executable: the pages as raw brotli streams
// keyed by path, the scripts the framework injects into every app page with
// their content-security hashes, and the two compiled-in images. The
// definitions are generated at build time (see tools/embed_assets.cpp).

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace merrowin::context {

struct EmbeddedFile {
  std::string_view path;  // absolute, "/index.html"
  std::span<const uint8_t> brotli;
};

struct EmbeddedAssetSet {
  std::span<const EmbeddedFile> files;  // sorted by path, so lookups are a binary search
  std::vector<std::string> global_script_hashes;  // "'sha256-<base64>'"
  std::map<std::string, std::vector<std::string>> page_script_hashes;
};

struct InjectedScript {
  std::string_view name;
  std::string_view source;
};

EmbeddedAssetSet embedded_asset_set();

// In injection order: the call transport, the event glue, the global itself.
std::span<const InjectedScript> injected_scripts();

// The tray emblem as PNG bytes.
std::span<const uint8_t> tray_emblem_png();

// The default window icon: 32 x 32 pixels, 8-bit RGBA, rows top to bottom.
std::span<const uint8_t> default_window_icon_rgba();

}  // namespace merrowin::context
