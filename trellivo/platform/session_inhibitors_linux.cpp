/*
 * Tells whether some program is holding off the session's idle state, by one of two routes chosen
 * once at start. watch_session_inhibitors opens a private connection under a fresh main context,
 * registers a ScreenSaver object at both paths and asks for the well-known name. When the name is
 * granted, that context runs on its own thread, and Served_inhibitors counts the Inhibit cookies
 * it hands out, dropping those of programs that leave the bus. When the desktop keeps the name,
 * the served object is dropped and, if GNOME's session manager is on the bus, Gnome_inhibitors
 * asks it on each held call.
 */
#include "trellivo/platform/session_inhibitors_linux.h"

#include <gio/gio.h>

#include <vector>

#include "trellivo/platform/session_bus_linux.h"

namespace trellivo {

namespace {

constexpr const char* screensaver_name = "org.freedesktop.ScreenSaver";
constexpr const char* screensaver_xml =
    "<node><interface name='org.freedesktop.ScreenSaver'>"
    "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='UnInhibit'><arg type='u' direction='in'/></method>"
    "<method name='GetActive'><arg type='b' direction='out'/></method>"
    "</interface></node>";
// Programs call it under either path.
constexpr const char* screensaver_paths[] = {"/org/freedesktop/ScreenSaver", "/ScreenSaver"};
// GSM_INHIBITOR_FLAG_IDLE: "the session should not be marked idle".
constexpr guint32 gnome_idle_flag = 8;
// Timeout for every synchronous bus call here; a call unanswered after half a second counts as no
// answer.
constexpr gint call_limit_ms = 500;

// Owns the name on a private connection served by a thread of its own, so that the answers never
// wait for the tray's main loop.
class Served_inhibitors final : public Session_inhibitors {
 public:
  // Neither the connection nor the context is released by this class.
  explicit Served_inhibitors(GDBusConnection* connection, GMainContext* context)
      : connection_(connection), context_(context) {}
  // Only when not served: once its thread runs, it lives as long as the process.
  ~Served_inhibitors() override {
    // Unregistering each object and the subscription stops GLib calling back into this object,
    // which it was given as user data.
    for (const guint id : objects_) g_dbus_connection_unregister_object(connection_, id);
    if (subscription_) g_dbus_connection_signal_unsubscribe(connection_, subscription_);
  }

  bool held() override {
    // on_call and on_owner_changed change cookies_ on the serving thread while held is asked from
    // another, hence the lock.
    std::lock_guard lock(mutex_);
    return !cookies_.empty();
  }
  std::string source() const override { return "Inhibit calls on org.freedesktop.ScreenSaver, served here"; }

  // Must run while the connection's context is the thread-default, so that calls and signals are
  // dispatched in it. On a failure at the second path, the first id is already in objects_ and the
  // destructor unregisters it.
  std::expected<void, Error> serve() {
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(screensaver_xml, &error);
    if (!node) return std::unexpected(Error(gerror_text(error)));
    // Only method calls are handled; the interface has no properties.
    static const GDBusInterfaceVTable vtable = {&Served_inhibitors::on_call, nullptr, nullptr, {}};
    for (const char* path : screensaver_paths) {
      const guint id =
          g_dbus_connection_register_object(connection_, path, node->interfaces[0], &vtable, this, nullptr, &error);
      if (id == 0) {
        g_dbus_node_info_unref(node);
        return std::unexpected(Error(gerror_text(error)));
      }
      objects_.push_back(id);
    }
    g_dbus_node_info_unref(node);
    // The bus daemon's NameOwnerChanged tells when a program holding a cookie leaves the bus.
    subscription_ = g_dbus_connection_signal_subscribe(connection_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                                       "/org/freedesktop/DBus", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                       &Served_inhibitors::on_owner_changed, this, nullptr);
    return {};
  }

  void run() { serve_forever(context_); }

 private:
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self_pointer) {
    auto* self = static_cast<Served_inhibitors*>(self_pointer);
    const std::string name = method;
    if (name == "Inhibit") {
      std::lock_guard lock(self->mutex_);
      // Cookies start at 1 and rise: two Inhibit calls get 1 and 2; UnInhibit(1) leaves {2}, so
      // held stays true.
      const guint32 cookie = ++self->next_cookie_;
      // The sender's unique bus name is kept so that on_owner_changed can match it when that
      // program leaves.
      self->cookies_[cookie] = sender ? sender : "";
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", cookie));
    } else if (name == "UnInhibit") {
      guint32 cookie = 0;
      g_variant_get(parameters, "(u)", &cookie);
      std::lock_guard lock(self->mutex_);
      // An unknown cookie is a no-op, and the caller still gets an empty reply.
      self->cookies_.erase(cookie);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
      // GetActive: the screensaver is always reported as not active.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    }
  }

  // A program that leaves the bus without UnInhibit (it crashed) holds nothing any more.
  static void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                               GVariant* parameters, gpointer self_pointer) {
    auto* self = static_cast<Served_inhibitors*>(self_pointer);
    const gchar *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
    // Only a name that lost its owner matters; then every cookie recorded for that name is
    // dropped, e.g. a crashed sender's cookies 1 and 3 both go.
    if (*new_owner != '\0') return;
    std::lock_guard lock(self->mutex_);
    std::erase_if(self->cookies_, [&](const auto& entry) { return entry.second == name; });
  }

  GDBusConnection* connection_;
  GMainContext* context_;
  std::vector<guint> objects_;
  guint subscription_ = 0;
  std::mutex mutex_;
  guint32 next_cookie_ = 0;
  std::map<guint32, std::string> cookies_;
};

// The desktop serves the interface itself; GNOME's session manager says whether idle is inhibited.
class Gnome_inhibitors final : public Session_inhibitors {
 public:
  explicit Gnome_inhibitors(GDBusConnection* connection) : connection_(connection) {}
  bool held() override {
    // Asks about the idle flag only; an error or no reply within call_limit_ms reads as not
    // inhibited.
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager", "IsInhibited",
        g_variant_new("(u)", gnome_idle_flag), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, call_limit_ms, nullptr,
        nullptr);
    if (!reply) return false;
    gboolean inhibited = FALSE;
    g_variant_get(reply, "(b)", &inhibited);
    g_variant_unref(reply);
    return inhibited;
  }
  std::string source() const override { return "org.gnome.SessionManager IsInhibited"; }

 private:
  GDBusConnection* connection_;
};

// False as well when the bus gives no answer within call_limit_ms.
bool has_owner(GDBusConnection* connection, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, call_limit_ms, nullptr,
                                                nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// GLib would otherwise autolaunch a bus of its own for the X display, which nobody else uses.
bool has_session_bus() {
  // A non-empty bus address wins; otherwise the bus is looked for as a "bus" socket in the runtime
  // directory, and with neither there is none.
  if (const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  gchar* socket = g_build_filename(runtime, "bus", nullptr);
  const bool found = g_file_test(socket, G_FILE_TEST_EXISTS);
  g_free(socket);
  return found;
}

}  // namespace

std::expected<std::unique_ptr<Session_inhibitors>, Error> watch_session_inhibitors() {
  if (!has_session_bus()) return std::unexpected(Error("no session bus"));
  // The connection's own work (and the calls it serves) belongs to the context of the thread that
  // will run it.
  GMainContext* context = g_main_context_new();
  // The new connection takes this context as its own; it is popped again at both exits below.
  g_main_context_push_thread_default(context);
  auto connected = connect_session_bus();
  if (!connected) {
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return std::unexpected(connected.error());
  }
  GDBusConnection* connection = *connected;
  auto served = std::make_unique<Served_inhibitors>(connection, context);
  // Registered before the name is requested, so that calls arriving once the name is granted find
  // the objects in place.
  auto registered = served->serve();
  GError* error = nullptr;
  GVariant* reply = nullptr;
  if (registered) {
    // DBUS_NAME_FLAG_DO_NOT_QUEUE: the desktop's own service keeps the name.
    reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                        "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", screensaver_name, 4u),
                                        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, call_limit_ms, nullptr, &error);
  }
  g_main_context_pop_thread_default(context);
  // Stays 0 when registration or the call failed, so any answer but primary owner falls through to
  // the desktop route.
  guint32 result = 0;
  if (reply) {
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
  } else if (error) {
    g_clear_error(&error);
  }
  if (result == 1) {  // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
    // From here the served object and its thread last until the process exits.
    served->run();
    return served;
  }
  // Unregisters the objects and the subscription before the connection is reused for GNOME's
  // session manager.
  served.reset();
  // Not ours to serve. The connection is never closed, as the tray runs until the process exits.
  if (has_owner(connection, "org.gnome.SessionManager")) return std::make_unique<Gnome_inhibitors>(connection);
  return std::unexpected(Error("org.freedesktop.ScreenSaver is served by the desktop, which tells no inhibitors"));
}

}  // namespace trellivo
