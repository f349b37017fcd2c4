// KWin (Plasma on Wayland) tells which window is active only to scripts running inside it. This
// program loads one that calls back on this program's own bus connection at every change of the
// active window or of its caption, and writes each report for focus-probe:
//   <pid> LF <resource class> LF <desktop file name> LF <caption, to the end of the file>
// replaced whole (rename) so that a probe never reads half of one. Reports are taken only from
// KWin's own connection, so no other program of the session can put words in the record.
#include <fcntl.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "trellivo/platform/session_bus_linux.h"
#include "trellivo/platform/window_feed_linux.h"

namespace trellivo {

namespace {

constexpr const char* kwin_name = "org.kde.KWin";
constexpr const char* plugin_name = "trellivo-active-window";
constexpr const char* report_path = "/ActiveWindow";
constexpr const char* report_interface = "io.trellivo.ActiveWindow";
constexpr const char* report_xml =
    "<node><interface name='io.trellivo.ActiveWindow'><method name='Report'>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/></method></interface></node>";
constexpr gint call_limit_ms = 2000;

// Every value crosses as a string: KWin's script engine would otherwise pick the number types.
constexpr const char* script_body = R"js(
function send(w) {
  if (w) callDBus(relay, "/ActiveWindow", "io.trellivo.ActiveWindow", "Report", String(w.pid),
                  String(w.resourceClass), String(w.desktopFileName), String(w.caption));
  else callDBus(relay, "/ActiveWindow", "io.trellivo.ActiveWindow", "Report", "0", "", "", "");
}
// KWin 6 names windows what KWin 5 called clients.
var kwin6 = workspace.windowActivated !== undefined;
function active() { return kwin6 ? workspace.activeWindow : workspace.activeClient; }
var followed = null;
function report() { send(active()); }
function follow() {
  if (followed) { try { followed.captionChanged.disconnect(report); } catch (e) {} }
  followed = active();
  if (followed) followed.captionChanged.connect(report);
  report();
}
(kwin6 ? workspace.windowActivated : workspace.clientActivated).connect(follow);
follow();
)js";

// Lines of the report hold no line feed.
std::string one_line(const char* text) {
  std::string line = text;
  for (char& c : line) {
    if (c == '\n') c = ' ';
  }
  return line;
}

std::expected<void, Error> write_whole(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".new";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(Error(temporary + ": " + std::strerror(errno)));
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int failure = errno;
      close(fd);
      unlink(temporary.c_str());
      return std::unexpected(Error(temporary + ": " + std::strerror(failure)));
    }
    written += static_cast<std::size_t>(n);
  }
  close(fd);
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    const int failure = errno;
    unlink(temporary.c_str());
    return std::unexpected(Error(path + ": " + std::strerror(failure)));
  }
  return {};
}

GVariant* call(GDBusConnection* connection, const char* name, const char* path, const char* interface,
               const char* method, GVariant* arguments, const GVariantType* reply_type, GError** error) {
  return g_dbus_connection_call_sync(connection, name, path, interface, method, arguments, reply_type,
                                     G_DBUS_CALL_FLAGS_NO_AUTO_START, call_limit_ms, nullptr, error);
}

class Kwin_window_feed final : public Window_feed {
 public:
  Kwin_window_feed(GDBusConnection* connection, GMainContext* context, std::string runtime_dir)
      : connection_(connection),
        context_(context),
        report_file_(runtime_dir + "/trellivo-active-window"),
        script_file_(runtime_dir + "/trellivo-active-window.js") {}

  std::string source() const override { return "a KWin script, relayed to " + report_file_; }

  // Registers the object the script calls and follows KWin across restarts; with the context pushed.
  std::expected<void, Error> serve() {
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(report_xml, &error);
    if (!node) return std::unexpected(Error(gerror_text(error)));
    static const GDBusInterfaceVTable vtable = {&Kwin_window_feed::on_report, nullptr, nullptr, {}};
    const guint id =
        g_dbus_connection_register_object(connection_, report_path, node->interfaces[0], &vtable, this, nullptr, &error);
    g_dbus_node_info_unref(node);
    if (id == 0) return std::unexpected(Error(gerror_text(error)));
    g_dbus_connection_signal_subscribe(connection_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                                       "/org/freedesktop/DBus", kwin_name, G_DBUS_SIGNAL_FLAGS_NONE,
                                       &Kwin_window_feed::on_kwin_changed, this, nullptr);
    return {};
  }

  // Loads the script into KWin as it is now; the reports start at once.
  std::expected<void, Error> load_script() {
    unlink(report_file_.c_str());
    GError* error = nullptr;
    GVariant* owner = call(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetNameOwner", g_variant_new("(s)", kwin_name), G_VARIANT_TYPE("(s)"), &error);
    if (!owner) return std::unexpected(Error("KWin is not on the session bus: " + gerror_text(error)));
    const gchar* owner_name = nullptr;
    g_variant_get(owner, "(&s)", &owner_name);
    {
      std::lock_guard lock(mutex_);
      kwin_owner_ = owner_name;
    }
    g_variant_unref(owner);

    const std::string script = "var relay = \"" + std::string(g_dbus_connection_get_unique_name(connection_)) +
                               "\";\n" + script_body;
    if (auto written = write_whole(script_file_, script); !written) return written;
    // A script of an earlier run of this program (restarted after a lost link) reports to a
    // connection that is gone: this one replaces it.
    GVariant* unloaded = call(connection_, kwin_name, "/Scripting", "org.kde.kwin.Scripting", "unloadScript",
                              g_variant_new("(s)", plugin_name), G_VARIANT_TYPE("(b)"), &error);
    if (!unloaded) return std::unexpected(Error("KWin's scripting does not answer: " + gerror_text(error)));
    g_variant_unref(unloaded);
    GVariant* loaded = call(connection_, kwin_name, "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                            g_variant_new("(ss)", script_file_.c_str(), plugin_name), G_VARIANT_TYPE("(i)"), &error);
    if (!loaded) return std::unexpected(Error("KWin did not load the script: " + gerror_text(error)));
    gint32 script_id = -1;
    g_variant_get(loaded, "(i)", &script_id);
    g_variant_unref(loaded);
    if (script_id < 0) return std::unexpected(Error("KWin refused the script " + script_file_));
    GVariant* started = call(connection_, kwin_name, "/Scripting", "org.kde.kwin.Scripting", "start", nullptr,
                             nullptr, &error);
    if (!started) return std::unexpected(Error("KWin did not start the script: " + gerror_text(error)));
    g_variant_unref(started);
    return {};
  }

  void run() { serve_forever(context_); }

 private:
  static void on_report(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self_pointer) {
    auto* self = static_cast<Kwin_window_feed*>(self_pointer);
    {
      std::lock_guard lock(self->mutex_);
      if (sender == nullptr || self->kwin_owner_ != sender) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                   "only KWin reports the active window");
        return;
      }
    }
    const gchar *pid = nullptr, *resource_class = nullptr, *desktop_file = nullptr, *caption = nullptr;
    g_variant_get(parameters, "(&s&s&s&s)", &pid, &resource_class, &desktop_file, &caption);
    const std::string digits = std::strspn(pid, "0123456789") == std::strlen(pid) && *pid ? pid : "0";
    const std::string report = digits + '\n' + one_line(resource_class) + '\n' + one_line(desktop_file) + '\n' + caption;
    // A report that cannot be written leaves the previous one, or none: the probe says so.
    if (!write_whole(self->report_file_, report)) unlink(self->report_file_.c_str());
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // KWin gone: no report is true any more. KWin back (it restarted): the script again.
  static void on_kwin_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                              GVariant* parameters, gpointer self_pointer) {
    auto* self = static_cast<Kwin_window_feed*>(self_pointer);
    const gchar *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
    if (*new_owner == '\0') {
      std::lock_guard lock(self->mutex_);
      self->kwin_owner_.clear();
      unlink(self->report_file_.c_str());
      return;
    }
    // Blocking calls on this thread: the script's first report waits in the queue until they end.
    (void)self->load_script();
  }

  GDBusConnection* connection_;
  GMainContext* context_;
  const std::string report_file_;
  const std::string script_file_;
  std::mutex mutex_;
  std::string kwin_owner_;
};

}  // namespace

std::expected<std::unique_ptr<Window_feed>, Error> start_kwin_window_feed() {
  const char* runtime_dir = g_getenv("XDG_RUNTIME_DIR");
  if (!runtime_dir || runtime_dir[0] != '/') return std::unexpected(Error("XDG_RUNTIME_DIR is not set"));
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  auto connected = connect_session_bus();
  if (!connected) {
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return std::unexpected(connected.error());
  }
  GDBusConnection* connection = *connected;
  // Lives as long as the process once its thread runs, as does the connection.
  auto feed = std::make_unique<Kwin_window_feed>(connection, context, runtime_dir);
  auto ready = feed->serve();
  if (ready) ready = feed->load_script();
  g_main_context_pop_thread_default(context);
  if (!ready) return std::unexpected(ready.error());
  feed->run();
  return feed;
}

}  // namespace trellivo
