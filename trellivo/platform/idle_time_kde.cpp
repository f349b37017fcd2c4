// KWin's idle notifications (ext-idle-notify-v1): the compositor says when the seat has had no
// input for a set time and when input comes again. It tells changes, not a count, so the idle time
// is the notification's threshold plus the time since the compositor said "idle". The events are
// taken at each reading without waiting, so a reading is late by at most the time between two.
#include <poll.h>
#include <wayland-client.h>

#include <cstring>

#include "ext-idle-notify-v1-client.h"
#include "trellivo/platform/idle_time_linux.h"
#include "trellivo/platform/session_inhibitors_linux.h"

namespace trellivo {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Below any away limit, so that the time past it is counted from the notification.
constexpr milliseconds idle_threshold{1000};

struct Globals {
  wl_seat* seat = nullptr;
  ext_idle_notifier_v1* notifier = nullptr;
};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
  auto* globals = static_cast<Globals*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && globals->seat == nullptr) {
    globals->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, ext_idle_notifier_v1_interface.name) == 0) {
    globals->notifier =
        static_cast<ext_idle_notifier_v1*>(wl_registry_bind(registry, name, &ext_idle_notifier_v1_interface, 1));
  }
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener registry_listener = {on_global, on_global_remove};

class Kde_idle_time final : public Idle_time {
 public:
  Kde_idle_time(wl_display* display, std::expected<std::unique_ptr<Session_inhibitors>, Error> inhibitors)
      : display_(display), inhibitors_(std::move(inhibitors)) {}
  ~Kde_idle_time() override { wl_display_disconnect(display_); }
  Kde_idle_time(const Kde_idle_time&) = delete;
  Kde_idle_time& operator=(const Kde_idle_time&) = delete;

  void watch(ext_idle_notifier_v1* notifier, wl_seat* seat) {
    notification_ = ext_idle_notifier_v1_get_idle_notification(
        notifier, static_cast<std::uint32_t>(idle_threshold.count()), seat);
    static const ext_idle_notification_v1_listener listener = {&Kde_idle_time::on_idled, &Kde_idle_time::on_resumed};
    ext_idle_notification_v1_add_listener(notification_, &listener, this);
    wl_display_flush(display_);
  }

  std::expected<Idle_reading, Error> read() override {
    if (!take_events()) return std::unexpected(Error("the Wayland connection is broken"));
    Idle_reading reading;
    if (idle_) {
      reading.since_input =
          idle_threshold + std::chrono::duration_cast<milliseconds>(steady_clock::now() - idle_since_);
    }
    reading.display_required = inhibitors_ && (*inhibitors_)->held();
    return reading;
  }

  std::string source() const override {
    return "KWin's idle notifications (ext-idle-notify-v1); display kept on: " +
           (inhibitors_ ? (*inhibitors_)->source() : "no session-bus inhibitors (" + inhibitors_.error().text + ")");
  }

 private:
  // What the compositor has sent so far, without waiting for more.
  bool take_events() {
    while (wl_display_prepare_read(display_) != 0) {
      if (wl_display_dispatch_pending(display_) < 0) return false;
    }
    wl_display_flush(display_);
    pollfd ready{.fd = wl_display_get_fd(display_), .events = POLLIN, .revents = 0};
    if (poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0) {
      if (wl_display_read_events(display_) < 0) return false;
    } else {
      wl_display_cancel_read(display_);
    }
    return wl_display_dispatch_pending(display_) >= 0 && wl_display_get_error(display_) == 0;
  }

  static void on_idled(void* self, ext_idle_notification_v1*) {
    auto* idle = static_cast<Kde_idle_time*>(self);
    idle->idle_ = true;
    idle->idle_since_ = steady_clock::now();
  }
  static void on_resumed(void* self, ext_idle_notification_v1*) { static_cast<Kde_idle_time*>(self)->idle_ = false; }

  wl_display* display_;
  ext_idle_notification_v1* notification_ = nullptr;
  bool idle_ = false;
  steady_clock::time_point idle_since_;
  std::expected<std::unique_ptr<Session_inhibitors>, Error> inhibitors_;
};

}  // namespace

std::expected<std::unique_ptr<Idle_time>, Error> make_kde_idle_time() {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return std::unexpected(Error("no Wayland display"));
  Globals globals;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, &globals);
  if (wl_display_roundtrip(display) < 0) {
    wl_display_disconnect(display);
    return std::unexpected(Error("the Wayland display did not answer"));
  }
  if (globals.seat == nullptr || globals.notifier == nullptr) {
    wl_display_disconnect(display);
    return std::unexpected(Error(globals.seat == nullptr ? "the Wayland display has no seat"
                                                         : "the compositor has no ext_idle_notifier_v1"));
  }
  auto idle = std::make_unique<Kde_idle_time>(display, watch_session_inhibitors());
  idle->watch(globals.notifier, globals.seat);
  return idle;
}

}  // namespace trellivo
