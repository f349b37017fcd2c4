// Linux: freedesktop desktop notifications through libnotify. There is no version to check.
#include <libnotify/notify.h>

#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "trellivo/notify/platform_notifier.h"
#include "base/logger.h"
#include "base/thread_guard.h"

namespace trellivo {
namespace {

struct Open_address {
  std::function<void(const std::string&)> open;
  std::string url;
};

void on_action(NotifyNotification*, char*, gpointer data) {
  const auto* action = static_cast<const Open_address*>(data);
  // The callback runs on the tray's main loop; a browser start must not hold the menu up.
  std::thread([open = action->open, url = action->url] {
    run_guarded(logger(), "notification action", [&] { open(url); });
  }).detach();
}

void release_notification(NotifyNotification* notification, gpointer) { g_object_unref(notification); }

// A bus named by the session or at its usual place. Without one GLib would autolaunch a bus
// daemon of its own that outlives the program.
bool has_session_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const std::string socket = std::string(g_get_user_runtime_dir()) + "/bus";
  return g_file_test(socket.c_str(), G_FILE_TEST_EXISTS);
}

bool server_takes_markup() {
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* c = caps; c; c = c->next) markup = markup || g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0;
  g_list_free_full(caps, g_free);
  return markup;
}

class Desktop_notifier : public Notifier {
 public:
  explicit Desktop_notifier(Notifier_parts parts) : parts_(std::move(parts)) {}

  std::expected<void, Error> Notify(const std::string& title, const std::string& message, const std::string& appIcon,
                                    const std::vector<Toast_action>& actions) override {
    std::lock_guard lock(mutex_);
    if (!has_session_bus()) return std::unexpected(Error("notify: no session bus"));
    // D-Bus carries UTF-8 only; GLib would refuse the message half-built.
    bool utf8 = g_utf8_validate(title.data(), static_cast<gssize>(title.size()), nullptr) &&
                g_utf8_validate(message.data(), static_cast<gssize>(message.size()), nullptr) &&
                g_utf8_validate(appIcon.data(), static_cast<gssize>(appIcon.size()), nullptr);
    for (const auto& action : actions) {
      utf8 = utf8 && g_utf8_validate(action.Label.data(), static_cast<gssize>(action.Label.size()), nullptr);
    }
    if (!utf8) return std::unexpected(Error("notify: text is not UTF-8"));
    if (!notify_is_initted() && !notify_init("Trellivo")) return std::unexpected(Error("notify: cannot initialise"));
    // Servers that read markup in the body would otherwise take "<" and "&" of the message as tags.
    std::string body = message;
    if (server_takes_markup()) {
      gchar* escaped = g_markup_escape_text(message.c_str(), static_cast<gssize>(message.size()));
      body = escaped;
      g_free(escaped);
    }
    NotifyNotification* notification = notify_notification_new(title.c_str(), body.c_str(), appIcon.c_str());
    for (std::size_t i = 0; i < actions.size(); ++i) {
      const auto& action = actions[i];
      const std::string key = "action-" + std::to_string(i);
      if (action.Type == "protocol" && parts_.open_address) {
        notify_notification_add_action(notification, key.c_str(), action.Label.c_str(), on_action,
                                       new Open_address{parts_.open_address, action.Arguments},
                                       [](gpointer data) { delete static_cast<Open_address*>(data); });
      } else {
        notify_notification_add_action(notification, key.c_str(), action.Label.c_str(),
                                       [](NotifyNotification*, char*, gpointer) {}, nullptr, nullptr);
      }
    }
    GError* error = nullptr;
    if (!notify_notification_show(notification, &error)) {
      std::string text = error ? error->message : "unknown error";
      if (error) g_error_free(error);
      g_object_unref(notification);
      return std::unexpected(Error("notify: " + text));
    }
    // A button is answered through this object: it lives until the server reports it closed.
    if (actions.empty()) {
      g_object_unref(notification);
    } else {
      g_signal_connect(notification, "closed", G_CALLBACK(release_notification), nullptr);
    }
    return {};
  }

 private:
  Notifier_parts parts_;
  std::mutex mutex_;
};

}  // namespace

void prepare_notifications(Logger&) {}

std::unique_ptr<Notifier> make_platform_notifier(Notifier_parts parts) {
  return std::make_unique<Desktop_notifier>(std::move(parts));
}

}  // namespace trellivo
