#pragma once
// App-wide events: which window listens to which event, and delivery into
// the pages. Emission is safe from any thread; delivery happens on the UI
// thread in the order of the calls, except that emit_latest keeps only the
// newest undelivered payload of its event.

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/result.h"

namespace merrowin::framework {

class Application;

bool valid_event_name(std::string_view name);

class EventHub {
 public:
  explicit EventHub(Application& app) : app_(app) {}

  // UI thread.
  void listen(const std::string& label, const std::string& event, int64_t id);
  void unlisten(const std::string& label, const std::string& event, int64_t id);
  void forget_window(const std::string& label);
  // Delivers now to every listening window, or to `target` only.
  void deliver(std::string_view event, const std::string& payload_json,
               std::optional<std::string_view> target = std::nullopt);

  // Any thread.
  void emit(std::string_view event, std::string payload_json);
  void emit_latest(std::string_view event, std::string payload_json);

 private:
  Application& app_;
  std::map<std::string, std::map<std::string, std::set<int64_t>, std::less<>>, std::less<>> listeners_;
  std::mutex latest_mutex_;
  std::map<std::string, std::string, std::less<>> latest_;  // undelivered, by event
};

}  // namespace merrowin::framework
