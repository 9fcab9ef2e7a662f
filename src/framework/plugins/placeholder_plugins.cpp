// Placeholders until each platform plugin is built: every operation is
// refused with a clear error naming it. Remove a factory from here when its
// plugin lands in its own folder.

#include <fmt/format.h>

#include "framework/plugins/plugins.h"

namespace merrowin::framework::plugins {
namespace {

class PlaceholderPlugin final : public Plugin {
 public:
  explicit PlaceholderPlugin(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  void init(PluginHost&) override {}
  void handle(PluginCall call) override {
    call.reply->reject(fmt::format("{}.{} is not available yet", call.plugin, call.operation));
  }

 private:
  std::string name_;
};

}  // namespace

PluginPtr make_dialog_plugin() { return std::make_unique<PlaceholderPlugin>("dialog"); }
PluginPtr make_clipboard_plugin() { return std::make_unique<PlaceholderPlugin>("clipboard"); }
PluginPtr make_notification_plugin() { return std::make_unique<PlaceholderPlugin>("notification"); }
PluginPtr make_global_shortcut_plugin() { return std::make_unique<PlaceholderPlugin>("global-shortcut"); }
PluginPtr make_process_plugin() { return std::make_unique<PlaceholderPlugin>("process"); }
PluginPtr make_secure_store_plugin() { return std::make_unique<PlaceholderPlugin>("secure-store"); }

}  // namespace merrowin::framework::plugins
