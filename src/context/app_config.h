#pragma once
// The compiled-in application configuration: identity, the one window the
// framework opens by itself, bundle contents and the plugins' settings.

#include <optional>
#include <string>
#include <vector>

#include "base/records.h"

namespace merrowin::context {

using desktop::Json;

struct PackageInfo {
  std::string name;         // the executable, "ravomerrowin"
  std::string version;
  std::string authors;
  std::string description;
};

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;  // a page path, resolved against the app's origin
  int width = 800;
  int height = 600;
  std::optional<int> min_width, min_height;
  bool center = false;
  bool hidden_title = false;       // no title text in the title bar
  bool title_bar_overlay = false;  // the page extends under the title bar
};

struct BundleConfig {
  std::vector<std::string> icons;
  std::vector<std::string> external_bin;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string dev_url;  // empty: the embedded pages
  std::vector<WindowConfig> windows;
  BundleConfig bundle;
  Json plugins = Json::object();
};

}  // namespace merrowin::context
