#pragma once
// One call from a page as the framework hands it to the command layer, and
// the responder that settles the page's promise exactly once.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "base/records.h"
#include "base/result.h"

namespace merrowin::commands {

using desktop::Json;

class Responder {
 public:
  // `ok` true: `body` is the reply's JSON text; false: `body` is the error text.
  using Settle = std::function<void(bool ok, std::string body)>;

  explicit Responder(Settle settle) : settle_(std::move(settle)) {}

  void resolve(std::string json) { settle(true, std::move(json)); }
  void reject(std::string error) { settle(false, std::move(error)); }
  bool settled() const { return settled_.load(); }

 private:
  void settle(bool ok, std::string body) {
    // A second settlement would be a bug in the layer; the page must see only the first.
    if (settled_.exchange(true)) return;
    settle_(ok, std::move(body));
  }

  Settle settle_;
  std::atomic<bool> settled_{false};
};

// Raw bytes instead of a JSON argument object; the pages never send these.
struct BytesPayload {
  std::string bytes;
};

struct PageCall {
  std::string command;
  std::variant<Json, BytesPayload> args = Json::object();
  std::shared_ptr<Responder> reply;
  std::string window_label;
};

// The rejection text for a call whose name no command handler knows.
inline std::string command_not_found(std::string_view name) {
  return fmt::format("Command {} not found", echo(name));
}

}  // namespace merrowin::commands
