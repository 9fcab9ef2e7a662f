// Desktop notifications through libnotify (org.freedesktop.Notifications).
// Linux has no per-app notification permission, so the permission queries
// answer "granted". Showing a notification is a blocking D-Bus call in
// libnotify, so it runs on a background queue, the only thread that uses libnotify.

#include <libnotify/notify.h>

#include <memory>

#include "framework/plugins/plugins.h"
#include "framework/plugins/support/call_args.h"
#include "framework/plugins/support/work_queue.h"

namespace merrowin::framework::plugins {
namespace {

constexpr const char* kAppName = "Merrowin";

// Runs on the queue and returns once the service has answered or failed.
Result<void> show(const std::string& title, const std::string& body, const std::string& icon) {
  // Connects on first use. After a failure the library stays uninitialized, so the next
  // notification tries again.
  if (!notify_is_initted() && !notify_init(kAppName)) {
    return fail("cannot reach the notification service");
  }
  // An empty body or icon is passed as null, which libnotify takes as having none.
  NotifyNotification* notification = notify_notification_new(
      title.c_str(), body.empty() ? nullptr : body.c_str(), icon.empty() ? nullptr : icon.c_str());
  GError* error = nullptr;
  bool shown = notify_notification_show(notification, &error);
  // Released on success and failure alike; the error is a separate object and stays valid.
  g_object_unref(notification);
  if (!shown) {
    // The text belongs to the error, so it is copied before the error is freed.
    std::string message = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return fail("cannot show the notification: {}", message);
  }
  return {};
}

class NotificationPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "notification"; }
  void init(PluginHost&) override {}

  void handle(PluginCall call) override {
    const std::string& op = call.operation;
    if (op == "is_permission_granted") return call.reply->resolve("true");
    if (op == "request_permission" || op == "permission_state" || op == "check_permissions") {
      // Replies are JSON text, hence the inner quotes around the string.
      return call.reply->resolve("\"granted\"");
    }
    if (op == "notify" || op == "show") {
      auto title = string_arg(call.args, "title");
      auto body = optional_string_arg(call.args, "body");
      auto icon = optional_string_arg(call.args, "icon");
      // Arguments are checked before anything is queued, so a malformed call is rejected at once
      // without reaching libnotify.
      if (!title.ok()) return call.reply->reject(title.error());
      if (!body.ok()) return call.reply->reject(body.error());
      if (!icon.ok()) return call.reply->reject(icon.error());
      // The job runs after handle has returned, so it owns the call and copies of the strings. A
      // missing body or icon becomes an empty string, which show turns into null.
      queue_.post(
          [call = std::move(call), title = title.value(), body = body.value().value_or(""),
           icon = icon.value().value_or("")] { answer_void(call, show(title, body, icon)); });
      return;
    }
    call.reply->reject(fmt::format("notification.{} is not supported on this desktop", op));
  }

 private:
  WorkQueue queue_{"mw-notify"};
};

}  // namespace

PluginPtr make_notification_plugin() { return std::make_unique<NotificationPlugin>(); }

}  // namespace merrowin::framework::plugins
