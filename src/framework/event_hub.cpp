#include "framework/event_hub.h"

#include <utility>

#include <fmt/format.h>

#include "framework/application.h"
#include "framework/ui_thread.h"

namespace merrowin::framework {
namespace {

// A page that stops taking its events (hung, or its pump failed) must not make the
// shell hold them without end; the oldest go first.
constexpr size_t kMaxQueuedEvents = 2000;

}  // namespace

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_'))
      return false;
  return true;
}

void EventHub::listen(const std::string& label, const std::string& event, int64_t id) {
  listeners_[label][event].insert(id);
}

void EventHub::unlisten(const std::string& label, const std::string& event, int64_t id) {
  auto window = listeners_.find(label);
  if (window == listeners_.end()) return;
  auto set = window->second.find(event);
  if (set == window->second.end()) return;
  set->second.erase(id);
  if (set->second.empty()) window->second.erase(set);
}

void EventHub::forget_window(const std::string& label) {
  listeners_.erase(label);
  // A held call of the page that is gone ends with it.
  inboxes_.erase(label);
}

void EventHub::take_events(const std::string& label, std::shared_ptr<commands::Responder> reply) {
  Inbox& inbox = inboxes_[label];
  if (inbox.waiting) inbox.waiting->reject("a newer call takes this window's events");
  inbox.waiting = std::move(reply);
  flush(inbox);
}

void EventHub::flush(Inbox& inbox) {
  if (!inbox.waiting || inbox.queued.empty()) return;
  std::string batch = "[";
  for (const std::string& item : inbox.queued) {
    if (batch.size() > 1) batch += ',';
    batch += item;
  }
  batch += ']';
  inbox.queued.clear();
  std::exchange(inbox.waiting, nullptr)->resolve(std::move(batch));
}

void EventHub::deliver(std::string_view event, const std::string& payload_json,
                       std::optional<std::string_view> target) {
  std::string item;
  for (Window* window : app_.windows()) {
    if (target && window->label() != *target) continue;
    auto listening = listeners_.find(window->label());
    if (listening == listeners_.end() || !listening->second.count(event)) continue;
    if (!window->shows_app_page()) continue;
    if (item.empty()) {
      // The event name is a checked identifier and the payload a JSON text.
      item = fmt::format("[\"{}\",{}]", event, payload_json.empty() ? "null" : payload_json);
    }
    Inbox& inbox = inboxes_[window->label()];
    if (inbox.queued.size() >= kMaxQueuedEvents) inbox.queued.pop_front();
    inbox.queued.push_back(item);
    flush(inbox);
  }
}

void EventHub::emit(std::string_view event, std::string payload_json) {
  if (!valid_event_name(event)) return;
  post_to_ui_thread([this, event = std::string(event), payload = std::move(payload_json)] {
    deliver(event, payload);
  });
}

void EventHub::emit_latest(std::string_view event, std::string payload_json) {
  if (!valid_event_name(event)) return;
  {
    std::lock_guard lock(latest_mutex_);
    auto [it, fresh] = latest_.insert_or_assign(std::string(event), std::move(payload_json));
    // A delivery is already queued for this event: it will carry the newest payload.
    if (!fresh) return;
  }
  post_to_ui_thread([this, event = std::string(event)] {
    std::string payload;
    {
      std::lock_guard lock(latest_mutex_);
      auto it = latest_.find(event);
      if (it == latest_.end()) return;
      payload = std::move(it->second);
      latest_.erase(it);
    }
    deliver(event, payload);
  });
}

}  // namespace merrowin::framework
