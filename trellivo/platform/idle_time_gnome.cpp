// GNOME's own idle counter: org.gnome.Mutter.IdleMonitor GetIdletime on the session bus, the
// milliseconds since the last input on any device, as Mutter counts them.
#include <gio/gio.h>

#include "trellivo/platform/idle_time_adapters_linux.h"
#include "trellivo/platform/session_bus_linux.h"
#include "trellivo/platform/session_inhibitors_linux.h"

namespace trellivo {

namespace {

// The Shell answers from its main loop; a reading that waits longer is no reading.
constexpr gint call_limit_ms = 500;

std::expected<std::uint64_t, Error> idle_ms(GDBusConnection* connection) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core", "org.gnome.Mutter.IdleMonitor",
      "GetIdletime", nullptr, G_VARIANT_TYPE("(t)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, call_limit_ms, nullptr, &error);
  if (!reply) return std::unexpected(Error("GetIdletime failed: " + gerror_text(error)));
  guint64 ms = 0;
  g_variant_get(reply, "(t)", &ms);
  g_variant_unref(reply);
  return ms;
}

class Gnome_idle_time final : public Idle_time {
 public:
  Gnome_idle_time(GDBusConnection* connection, std::expected<std::unique_ptr<Session_inhibitors>, Error> inhibitors)
      : connection_(connection), inhibitors_(std::move(inhibitors)) {}
  ~Gnome_idle_time() override { g_object_unref(connection_); }
  Gnome_idle_time(const Gnome_idle_time&) = delete;
  Gnome_idle_time& operator=(const Gnome_idle_time&) = delete;

  std::expected<Idle_reading, Error> read() override {
    const auto ms = idle_ms(connection_);
    if (!ms) return std::unexpected(ms.error());
    Idle_reading reading{.since_input = std::chrono::milliseconds(*ms)};
    reading.display_required = inhibitors_ && (*inhibitors_)->held();
    return reading;
  }

  std::string source() const override {
    return "org.gnome.Mutter.IdleMonitor GetIdletime; display kept on: " +
           (inhibitors_ ? (*inhibitors_)->source() : "no session-bus inhibitors (" + inhibitors_.error().text + ")");
  }

 private:
  GDBusConnection* connection_;
  std::expected<std::unique_ptr<Session_inhibitors>, Error> inhibitors_;
};

}  // namespace

std::expected<std::unique_ptr<Idle_time>, Error> make_gnome_idle_time() {
  // A connection of its own: its calls never wait behind the tray's main loop.
  auto connected = connect_session_bus();
  if (!connected) return std::unexpected(connected.error());
  GDBusConnection* connection = *connected;
  if (auto first = idle_ms(connection); !first) {
    g_object_unref(connection);
    return std::unexpected(first.error());
  }
  return std::make_unique<Gnome_idle_time>(connection, watch_session_inhibitors());
}

}  // namespace trellivo
