// The compositor's idle notifications over a Wayland connection of our own: ext_idle_notifier_v1
// where the compositor offers it, else org_kde_kwin_idle (sway before 1.8, other wlroots
// compositors, KDE). Both only say "no input for T" and "input again", so the adapter asks for a
// short T and counts from the moment the idle event came, less T. A thread waits for the events so
// that each is stamped when it arrives, not when the next poll reads it. Compositors keep idle off
// while a window holds a Wayland idle inhibitor (a player in front), which the readings show as
// input; players that ask on the session bus instead are counted there.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "ext-idle-notify-v1-client-protocol.h"
#include "idle-client-protocol.h"
#include "trellivo/platform/idle_time_adapters_linux.h"
#include "trellivo/platform/session_inhibitors_linux.h"

namespace trellivo {

namespace {

using Clock = std::chrono::steady_clock;

// The readings' resolution while the user is active: below this they read 0.
constexpr std::chrono::milliseconds idle_step{1000};

struct Globals {
  wl_seat* seat = nullptr;
  ext_idle_notifier_v1* notifier = nullptr;
  org_kde_kwin_idle* kde_idle = nullptr;
};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
  auto& globals = *static_cast<Globals*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && !globals.seat) {
    globals.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, ext_idle_notifier_v1_interface.name) == 0) {
    globals.notifier =
        static_cast<ext_idle_notifier_v1*>(wl_registry_bind(registry, name, &ext_idle_notifier_v1_interface, 1));
  } else if (std::strcmp(interface, org_kde_kwin_idle_interface.name) == 0) {
    globals.kde_idle = static_cast<org_kde_kwin_idle*>(wl_registry_bind(registry, name, &org_kde_kwin_idle_interface, 1));
  }
}

void on_global_remove(void*, wl_registry*, std::uint32_t) {}

constexpr wl_registry_listener registry_listener{on_global, on_global_remove};

class Wayland_idle_time final : public Idle_time {
 public:
  Wayland_idle_time(wl_display* display, wl_registry* registry, Globals globals, int stop_fd,
                    std::expected<std::unique_ptr<Session_inhibitors>, Error> inhibitors)
      : display_(display), registry_(registry), globals_(globals), stop_fd_(stop_fd),
        inhibitors_(std::move(inhibitors)) {
    const auto step = static_cast<std::uint32_t>(idle_step.count());
    if (globals_.notifier) {
      notification_ = ext_idle_notifier_v1_get_idle_notification(globals_.notifier, step, globals_.seat);
      ext_idle_notification_v1_add_listener(notification_, &ext_listener, this);
    } else {
      kde_timeout_ = org_kde_kwin_idle_get_idle_timeout(globals_.kde_idle, globals_.seat, step);
      org_kde_kwin_idle_timeout_add_listener(kde_timeout_, &kde_listener, this);
    }
    wl_display_flush(display_);
    watcher_ = std::thread([this] {
      // Nothing may leave the thread: a reading that fails is all the program sees.
      try {
        watch();
      } catch (const std::exception& e) {
        fail(std::string("the idle watcher failed: ") + e.what());
      }
    });
  }

  ~Wayland_idle_time() override {
    const std::uint64_t one = 1;
    while (write(stop_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    watcher_.join();
    close(stop_fd_);
    if (notification_) ext_idle_notification_v1_destroy(notification_);
    if (kde_timeout_) org_kde_kwin_idle_timeout_release(kde_timeout_);
    if (globals_.notifier) ext_idle_notifier_v1_destroy(globals_.notifier);
    if (globals_.kde_idle) org_kde_kwin_idle_destroy(globals_.kde_idle);
    if (globals_.seat) wl_seat_destroy(globals_.seat);
    wl_registry_destroy(registry_);
    wl_display_disconnect(display_);
  }

  std::expected<Idle_reading, Error> read() override {
    Idle_reading reading;
    {
      std::lock_guard lock(mutex_);
      if (broken_) return std::unexpected(*broken_);
      if (last_input_) {
        reading.since_input = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *last_input_);
      }
    }
    reading.display_required = inhibitors_ && (*inhibitors_)->held();
    return reading;
  }

  std::string source() const override {
    return std::string("the compositor's idle notifications (") +
           (globals_.notifier ? "ext_idle_notifier_v1" : "org_kde_kwin_idle") +
           "); display kept on: Wayland idle inhibitors, " +
           (inhibitors_ ? (*inhibitors_)->source() : "no session-bus inhibitors (" + inhibitors_.error().text + ")");
  }

 private:
  void idled() {
    std::lock_guard lock(mutex_);
    last_input_ = Clock::now() - idle_step;
  }
  void resumed() {
    std::lock_guard lock(mutex_);
    last_input_.reset();
  }
  void fail(std::string text) {
    std::lock_guard lock(mutex_);
    broken_ = Error(std::move(text));
  }

  // Until the destructor writes to stop_fd_ or the connection breaks.
  void watch() {
    const int fd = wl_display_get_fd(display_);
    for (;;) {
      while (wl_display_prepare_read(display_) != 0) {
        if (wl_display_dispatch_pending(display_) < 0) return fail(connection_error("dispatch"));
      }
      wl_display_flush(display_);
      pollfd watched[2] = {{fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      if (poll(watched, 2, -1) < 0) {
        wl_display_cancel_read(display_);
        if (errno == EINTR) continue;
        return fail(std::string("poll: ") + std::strerror(errno));
      }
      if (watched[1].revents != 0) {
        wl_display_cancel_read(display_);
        return;
      }
      if (wl_display_read_events(display_) < 0) return fail(connection_error("read"));
      if (wl_display_dispatch_pending(display_) < 0) return fail(connection_error("dispatch"));
    }
  }

  std::string connection_error(const char* what) const {
    const int error = wl_display_get_error(display_);
    return std::string("the Wayland connection is broken (") + what + ": " + std::strerror(error ? error : errno) + ")";
  }

  static constexpr ext_idle_notification_v1_listener ext_listener{
      [](void* self, ext_idle_notification_v1*) { static_cast<Wayland_idle_time*>(self)->idled(); },
      [](void* self, ext_idle_notification_v1*) { static_cast<Wayland_idle_time*>(self)->resumed(); },
  };
  static constexpr org_kde_kwin_idle_timeout_listener kde_listener{
      [](void* self, org_kde_kwin_idle_timeout*) { static_cast<Wayland_idle_time*>(self)->idled(); },
      [](void* self, org_kde_kwin_idle_timeout*) { static_cast<Wayland_idle_time*>(self)->resumed(); },
  };

  wl_display* display_;
  wl_registry* registry_;
  Globals globals_;
  int stop_fd_;
  std::expected<std::unique_ptr<Session_inhibitors>, Error> inhibitors_;
  ext_idle_notification_v1* notification_ = nullptr;
  org_kde_kwin_idle_timeout* kde_timeout_ = nullptr;
  std::thread watcher_;

  std::mutex mutex_;
  // The time of the last input before the current idle stretch; none while the user is active.
  std::optional<Clock::time_point> last_input_;
  std::optional<Error> broken_;
};

// How long the start may wait for the compositor's list of globals.
constexpr std::chrono::seconds start_limit{2};

// wl_display_roundtrip waits without limit: a compositor that accepts and never answers would hold
// the program's start, and tracking with it.
bool roundtrip_within(wl_display* display, std::chrono::milliseconds limit) {
  bool done = false;
  static constexpr wl_callback_listener sync_listener{
      [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
  wl_callback* sync = wl_display_sync(display);
  wl_callback_add_listener(sync, &sync_listener, &done);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const int fd = wl_display_get_fd(display);
  bool broken = false;
  while (!done && !broken) {
    if (wl_display_prepare_read(display) != 0) {
      broken = wl_display_dispatch_pending(display) < 0;
      continue;
    }
    wl_display_flush(display);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd watched{fd, POLLIN, 0};
    const int ready = left.count() > 0 ? poll(&watched, 1, static_cast<int>(left.count())) : 0;
    if (ready <= 0) {
      wl_display_cancel_read(display);
      if (ready < 0 && errno == EINTR) continue;
      break;
    }
    broken = wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0;
  }
  wl_callback_destroy(sync);
  return done;
}

}  // namespace

std::expected<std::unique_ptr<Idle_time>, Error> make_wayland_idle_time() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return std::unexpected(Error(std::string("cannot connect to the Wayland display: ") + std::strerror(errno)));
  Globals globals;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, &globals);
  const bool listed = roundtrip_within(display, start_limit);
  const auto give_up = [&](std::string text) {
    if (globals.notifier) ext_idle_notifier_v1_destroy(globals.notifier);
    if (globals.kde_idle) org_kde_kwin_idle_destroy(globals.kde_idle);
    if (globals.seat) wl_seat_destroy(globals.seat);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return std::unexpected(Error(std::move(text)));
  };
  if (!listed) return give_up("the Wayland display gave no list of globals within 2 s");
  if (!globals.seat) return give_up("the compositor has no seat");
  if (!globals.notifier && !globals.kde_idle) {
    return give_up("the compositor offers no idle notifications (ext_idle_notifier_v1, org_kde_kwin_idle)");
  }
  const int stop_fd = eventfd(0, EFD_CLOEXEC);
  if (stop_fd < 0) return give_up(std::string("eventfd: ") + std::strerror(errno));
  return std::unique_ptr<Idle_time>(
      new Wayland_idle_time(display, registry, globals, stop_fd, watch_session_inhibitors()));
}

}  // namespace trellivo
