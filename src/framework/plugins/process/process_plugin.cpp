// Ending and restarting the app. The host stops the children (the speech
// process, the wake helper) and runs the shutdown hooks; the reply is given
// first and the exit runs from the UI loop right after, so the page's call
// is settled before the process goes.

#include <climits>
#include <memory>

#include "framework/plugins/plugins.h"
#include "framework/plugins/support/call_args.h"

namespace merrowin::framework::plugins {
namespace {

class ProcessPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "process"; }
  void init(PluginHost& host) override { host_ = &host; }

  void handle(PluginCall call) override {
    if (call.operation == "exit") {
      int code = 0;
      if (auto it = call.args.find("code"); it != call.args.end() && !it->is_null()) {
        if (!it->is_number_integer() || it->get<long long>() < INT_MIN ||
            it->get<long long>() > INT_MAX) {
          return call.reply->reject("argument `code` must be an integer");
        }
        code = it->get<int>();
      }
      call.reply->resolve("null");
      PluginHost* host = host_;
      host_->app().post_to_ui([host, code] { host->exit(code); });
      return;
    }
    if (call.operation == "restart") {
      call.reply->resolve("null");
      PluginHost* host = host_;
      host_->app().post_to_ui([host] { host->restart(); });
      return;
    }
    call.reply->reject(fmt::format("process.{} is not supported", call.operation));
  }

 private:
  PluginHost* host_ = nullptr;
};

}  // namespace

PluginPtr make_process_plugin() { return std::make_unique<ProcessPlugin>(); }

}  // namespace merrowin::framework::plugins
