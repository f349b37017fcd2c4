/*
 * Opens private session-bus connections and runs a main context on a thread of its own.
 * connect_session_bus looks up the session bus address and makes a fresh, authenticated connection
 * that registers with the bus, apart from any shared one; serve_forever then gives a context a
 * loop thread, so that calls a connection made in that context serves are dispatched there.
 */
#include "trellivo/platform/session_bus_linux.h"

#include <thread>

namespace trellivo {

// Copies the message before freeing the error; a null error gives "unknown error".
std::string gerror_text(GError* error) {
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

std::expected<GDBusConnection*, Error> connect_session_bus() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) return std::unexpected(Error("no session bus: " + gerror_text(error)));
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!connection) return std::unexpected(Error("cannot connect to the session bus: " + gerror_text(error)));
  // A closed connection then leaves the process running rather than ending it.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  return connection;
}

void serve_forever(GMainContext* context) {
  // The loop is never quit or freed, and the thread is detached, so the context is served until
  // the process exits.
  std::thread([context] {
    g_main_context_push_thread_default(context);
    g_main_loop_run(g_main_loop_new(context, FALSE));
  }).detach();
}

}  // namespace trellivo
