#pragma once
// Serves the embedded pages under merrowin://app/ to every webview.

typedef struct _WebKitWebContext WebKitWebContext;

namespace merrowin::context {
class AssetProvider;
}

namespace merrowin::framework {

inline constexpr const char* kAppScheme = "merrowin";
inline constexpr const char* kAppOrigin = "merrowin://app";

void register_asset_scheme(WebKitWebContext* context, const context::AssetProvider& assets);

}  // namespace merrowin::framework
