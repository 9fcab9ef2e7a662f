#pragma once
// App-wide events: which window listens to which event, and delivery into
// the pages. Emission is safe from any thread; delivery happens on the UI
// thread in the order of the calls, except that emit_latest keeps only the
// newest undelivered payload of its event.
//
// A page takes its events with one standing call (event.next) that is
// answered with every event queued for its window, and then calls again.
// Evaluating a script per event made the web process compile each one, and
// at the level meter's 60 events a second its memory piled up faster than
// it was given back.

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/page_call.h"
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
  // The page's call for its next events: answered at once when some are queued, else held
  // until some are. A newer call of the same window replaces a held one.
  void take_events(const std::string& label, std::shared_ptr<commands::Responder> reply);
  // Queues for every listening window, or for `target` only.
  void deliver(std::string_view event, const std::string& payload_json,
               std::optional<std::string_view> target = std::nullopt);

  // Any thread.
  void emit(std::string_view event, std::string payload_json);
  void emit_latest(std::string_view event, std::string payload_json);

 private:
  Application& app_;
  std::map<std::string, std::map<std::string, std::set<int64_t>, std::less<>>, std::less<>> listeners_;
  // Events for one window, until its page takes them.
  struct Inbox {
    std::deque<std::string> queued;  // each a JSON text ["event",payload]
    std::shared_ptr<commands::Responder> waiting;
  };
  void flush(Inbox& inbox);
  std::map<std::string, Inbox, std::less<>> inboxes_;
  std::mutex latest_mutex_;
  std::map<std::string, std::string, std::less<>> latest_;  // undelivered, by event
};

}  // namespace merrowin::framework
