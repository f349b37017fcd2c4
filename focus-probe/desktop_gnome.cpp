// The desktop of a GNOME Wayland session. GNOME Shell tells its focused window to no outside
// program; our Shell extension (packaging/linux/gnome-shell) exports it on the Shell's own bus
// connection, and a run here asks it once: io.trellivo.ActiveWindow.Get on org.gnome.Shell at
// /io/trellivo/ActiveWindow answers (pid, app id, title), pid 0 and empty texts without a window.
#include <dbus/dbus.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "desktop_adapters_linux.h"
#include "linux_desktop_base.h"
#include "utf.h"

namespace focus_probe {
namespace {

constexpr std::size_t max_title_units = 1023;
// The Shell answers from its main loop: a busy Shell may take a while, a hung one never does.
constexpr int call_limit_ms = 500;

class Gnome_desktop : public Linux_desktop_base {
public:
  explicit Gnome_desktop(Foreground_window window) : window_(std::move(window)) {}

  Foreground_window get_foreground_window() override { return window_; }

private:
  Foreground_window window_;
};

Desktop_failure no_source(std::string detail) {
  return Desktop_failure{Desktop_failure::Kind::no_window_source, std::move(detail)};
}

struct Connection_closer {
  void operator()(DBusConnection* c) const {
    dbus_connection_close(c);
    dbus_connection_unref(c);
  }
};
struct Message_unref {
  void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};

std::string failure_text(const DBusError& error) {
  const std::string_view name = error.name != nullptr ? error.name : "";
  if (name == DBUS_ERROR_UNKNOWN_METHOD || name == DBUS_ERROR_UNKNOWN_OBJECT || name == DBUS_ERROR_UNKNOWN_INTERFACE) {
    return "the Trellivo GNOME Shell extension is not running (after installing, log out and in again)";
  }
  if (name == DBUS_ERROR_SERVICE_UNKNOWN || name == DBUS_ERROR_NAME_HAS_NO_OWNER) {
    return "GNOME Shell is not on the session bus";
  }
  return std::string("GNOME Shell did not answer: ") + (error.message != nullptr ? error.message : name.data());
}

}  // namespace

Desktop_opening open_gnome_desktop() {
  DBusError error;
  dbus_error_init(&error);
  // A private connection: the shared one would stay open past the run and be reported as leaked.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string fallback;
  if (address == nullptr || address[0] == '\0') {
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    if (runtime_dir == nullptr || runtime_dir[0] != '/') return std::unexpected(no_source("no session bus"));
    fallback = std::string("unix:path=") + runtime_dir + "/bus";
    address = fallback.c_str();
  }
  std::unique_ptr<DBusConnection, Connection_closer> connection(dbus_connection_open_private(address, &error));
  if (!connection || !dbus_bus_register(connection.get(), &error)) {
    const std::string text = std::string("no session bus: ") + (error.message != nullptr ? error.message : "");
    dbus_error_free(&error);
    return std::unexpected(no_source(text));
  }
  dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);
  std::unique_ptr<DBusMessage, Message_unref> call(dbus_message_new_method_call(
      "org.gnome.Shell", "/io/trellivo/ActiveWindow", "io.trellivo.ActiveWindow", "Get"));
  if (!call) return std::unexpected(no_source("out of memory"));
  std::unique_ptr<DBusMessage, Message_unref> reply(
      dbus_connection_send_with_reply_and_block(connection.get(), call.get(), call_limit_ms, &error));
  if (!reply) {
    const std::string text = failure_text(error);
    dbus_error_free(&error);
    return std::unexpected(no_source(text));
  }
  dbus_uint64_t pid = 0;
  const char* app_id = nullptr;
  const char* title = nullptr;
  if (!dbus_message_get_args(reply.get(), &error, DBUS_TYPE_UINT64, &pid, DBUS_TYPE_STRING, &app_id,
                             DBUS_TYPE_STRING, &title, DBUS_TYPE_INVALID)) {
    const std::string text = std::string("the extension's answer is not (tss): ") +
                             (error.message != nullptr ? error.message : "");
    dbus_error_free(&error);
    return std::unexpected(no_source(text));
  }
  Foreground_window window;
  window.pid = pid;
  window.app_id = valid_utf8(app_id);
  window.title = std::string(prefix_within_utf16_units(valid_utf8(title), max_title_units));
  window.image_path = executable_path(pid).value_or("");
  return std::make_unique<Gnome_desktop>(std::move(window));
}

}  // namespace focus_probe
