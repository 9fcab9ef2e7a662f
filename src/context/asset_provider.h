#pragma once
// Serves the embedded pages: a path's bytes decompressed on demand from its
// brotli stream. A damaged entry answers an error for that path alone.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/embedded_assets.h"
#include "base/result.h"

namespace merrowin::context {

struct Asset {
  std::string path;  // the path actually served (after the fallbacks)
  std::string bytes;
  std::string mime_type;
};

class AssetProvider {
 public:
  explicit AssetProvider(EmbeddedAssetSet set) : set_(std::move(set)) {}

  // The file at exactly this path: nothing when absent, an error when its stream is damaged.
  std::optional<Result<std::string>> get(std::string_view path) const;

  // The lookup the asset scheme uses: the path itself, else the path plus
  // ".html", else the entry page.
  Result<Asset> resolve(std::string_view path) const;

  std::vector<std::string_view> paths() const;
  const std::vector<std::string>& csp_hashes() const { return set_.global_script_hashes; }

 private:
  const EmbeddedFile* find(std::string_view path) const;
  EmbeddedAssetSet set_;
};

std::string_view mime_type_for(std::string_view path);

// Decodes one raw brotli stream.
Result<std::string> brotli_decode(std::span<const uint8_t> stream);

}  // namespace merrowin::context
