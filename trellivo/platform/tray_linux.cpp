// The tray on Linux desktops: an application indicator (StatusNotifierItem with its menu over
// D-Bus) drawn from a GTK menu. GTK runs on the main thread; every change from another thread is
// queued and applied there in order.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "trellivo/platform/tray.h"

namespace trellivo {
namespace {

// GdkPixbuf's ICO reader takes the largest picture and misreads the large ones (and the directory
// once PNG pictures are in it): the tray hands it the one picture nearest a panel's size, alone,
// chosen as on Windows. Bytes that are not an icon go through as they are.
std::string tray_picture(const std::string& ico, int want = 32) {
  auto u16 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<std::uint8_t>(ico[at]) | static_cast<std::uint8_t>(ico[at + 1]) << 8);
  };
  auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  if (ico.size() < 6 || u16(0) != 0 || u16(2) != 1) return ico;
  const unsigned count = u16(4);
  if (count == 0 || ico.size() < 6 + 16u * count) return ico;
  std::size_t best = 6;
  int best_score = -1;
  for (unsigned i = 0; i < count; ++i) {
    const std::size_t at = 6 + 16u * i;
    const int size = static_cast<std::uint8_t>(ico[at]) == 0 ? 256 : static_cast<std::uint8_t>(ico[at]);
    // Exact size first, then larger ones (scaled down well), then smaller ones.
    const int score = size == want ? 100000 : size > want ? 50000 - size : size;
    if (score > best_score) {
      best_score = score;
      best = at;
    }
  }
  const std::size_t length = u32(best + 8);
  const std::size_t offset = u32(best + 12);
  if (offset > ico.size() || length > ico.size() - offset) return ico;
  std::string image = ico.substr(offset, length);
  if (image.starts_with("\x89PNG")) return image;
  // A one-picture icon: the header, this picture's directory entry, the picture right after.
  std::string single = ico.substr(0, 4);
  single += std::string("\x01\x00", 2);
  single += ico.substr(best, 12);
  single += std::string("\x16\x00\x00\x00", 4);
  single += image;
  return single;
}

// GTK refuses labels that are not UTF-8; shown texts are repaired rather than dropped.
std::string valid_utf8(std::string_view text) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

// A bus named by the session or at its usual place. Without one GLib would autolaunch a bus
// daemon of its own that outlives the program.
bool has_session_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const std::string socket = std::string(g_get_user_runtime_dir()) + "/bus";
  return g_file_test(socket.c_str(), G_FILE_TEST_EXISTS);
}

std::string take_message(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// The indicator is shown only by a StatusNotifier host, found through the watcher. Without one
// there would be no icon, no menu and no Quit, and nothing would say so.
std::expected<void, Error> status_notifier_host(GDBusConnection* bus) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) return std::unexpected(Error("no StatusNotifier watcher on the session bus: " + take_message(error)));
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  if (!registered) return std::unexpected(Error("no StatusNotifier host is registered on the session bus"));
  return {};
}

// The tray's end when its display goes away, as at the end of a desktop session. Xlib calls the
// handler on the main thread and ends the process if it returns; GTK's own handler exits at once
// with status 1, which would skip the stop path and lose the activity in progress.
std::function<void()> end_without_display;

int on_display_lost(Display*) {
  if (end_without_display) end_without_display();
  std::_Exit(1);
}

class Gtk_tray final : public Tray {
 public:
  explicit Gtk_tray(GDBusConnection* bus) : bus_(bus) {
    // Owned by the main thread from now on, so that a change from another thread is always
    // queued, even before gtk_main() runs.
    g_main_context_acquire(g_main_context_default());
    menu_ = gtk_menu_new();
    indicator_ = app_indicator_new("trellivo", "application-x-executable", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  }

  void run(std::function<void()> on_ready, std::function<void()> on_exit) override {
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
      end_without_display = on_exit;
      XSetIOErrorHandler(on_display_lost);
    }
    std::thread(std::move(on_ready)).detach();
    gtk_main();
    if (on_exit) on_exit();
  }

  void quit() override {
    post([] { gtk_main_quit(); });
  }

  void set_icon(std::span<const std::uint8_t> ico_bytes) override {
    post([this, bytes = std::string(ico_bytes.begin(), ico_bytes.end())] { show_icon(bytes); });
  }

  void set_tooltip(std::string_view text) override {
    post([this, title = valid_utf8(text)] { app_indicator_set_title(indicator_, title.c_str()); });
  }

  Tray_item add_item(std::string_view title, std::string_view tooltip) override {
    const Tray_item item = next_item();
    post([this, item, title = valid_utf8(title), tooltip = valid_utf8(tooltip)] {
      append(GTK_MENU_SHELL(menu_), item, gtk_menu_item_new_with_label(title.c_str()), tooltip);
    });
    return item;
  }

  Tray_item add_sub_item(Tray_item parent, std::string_view title, std::string_view tooltip) override {
    const Tray_item item = next_item();
    post([this, parent, item, title = valid_utf8(title), tooltip = valid_utf8(tooltip)] {
      const auto found = widgets_.find(parent.id);
      if (found == widgets_.end()) return;
      GtkMenuItem* owner = GTK_MENU_ITEM(found->second);
      GtkWidget* submenu = gtk_menu_item_get_submenu(owner);
      if (!submenu) {
        submenu = gtk_menu_new();
        gtk_menu_item_set_submenu(owner, submenu);
      }
      append(GTK_MENU_SHELL(submenu), item, gtk_menu_item_new_with_label(title.c_str()), tooltip);
    });
    return item;
  }

  void add_separator() override {
    post([this] {
      GtkWidget* separator = gtk_separator_menu_item_new();
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), separator);
      gtk_widget_show(separator);
    });
  }

  void set_title(Tray_item item, std::string_view title) override {
    post([this, item, title = valid_utf8(title)] {
      if (auto* w = widget(item)) gtk_menu_item_set_label(GTK_MENU_ITEM(w), title.c_str());
    });
  }

  void set_item_tooltip(Tray_item item, std::string_view tooltip) override {
    post([this, item, tooltip = valid_utf8(tooltip)] {
      if (auto* w = widget(item)) gtk_widget_set_tooltip_text(w, tooltip.c_str());
    });
  }

  void set_enabled(Tray_item item, bool enabled) override {
    post([this, item, enabled] {
      if (auto* w = widget(item)) gtk_widget_set_sensitive(w, enabled);
    });
  }

  void on_click(Tray_item item, std::function<void()> handler) override {
    std::lock_guard lock(mutex_);
    handlers_[item.id] = std::move(handler);
  }

 private:
  struct Click_source {
    Gtk_tray* tray;
    std::uint32_t id;
  };

  Tray_item next_item() {
    std::lock_guard lock(mutex_);
    return Tray_item{++last_id_};
  }

  // Queues a change for the GTK thread; one invocation drains everything queued before it runs.
  void post(std::function<void()> change) {
    bool first = false;
    {
      std::lock_guard lock(mutex_);
      first = pending_.empty();
      pending_.push_back(std::move(change));
    }
    if (first) g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, &Gtk_tray::drain, this, nullptr);
  }

  static gboolean drain(gpointer self) {
    auto* tray = static_cast<Gtk_tray*>(self);
    for (;;) {
      std::function<void()> change;
      {
        std::lock_guard lock(tray->mutex_);
        if (tray->pending_.empty()) break;
        change = std::move(tray->pending_.front());
        tray->pending_.pop_front();
      }
      change();
    }
    return G_SOURCE_REMOVE;
  }

  GtkWidget* widget(Tray_item item) {
    const auto found = widgets_.find(item.id);
    return found == widgets_.end() ? nullptr : found->second;
  }

  void append(GtkMenuShell* shell, Tray_item item, GtkWidget* w, const std::string& tooltip) {
    gtk_widget_set_tooltip_text(w, tooltip.c_str());
    g_signal_connect_data(w, "activate", G_CALLBACK(&Gtk_tray::activated), new Click_source{this, item.id},
                          [](gpointer source, GClosure*) { delete static_cast<Click_source*>(source); },
                          GConnectFlags{});
    gtk_menu_shell_append(shell, w);
    gtk_widget_show(w);
    widgets_[item.id] = w;
  }

  // The D-Bus menu delivers clicks on disabled items too; they are dropped here.
  static void activated(GtkMenuItem* w, gpointer data) {
    const auto* source = static_cast<Click_source*>(data);
    if (!gtk_widget_get_sensitive(GTK_WIDGET(w))) return;
    std::function<void()> handler;
    {
      std::lock_guard lock(source->tray->mutex_);
      const auto found = source->tray->handlers_.find(source->id);
      if (found == source->tray->handlers_.end()) return;
      handler = found->second;
    }
    if (handler) handler();
  }

  // The indicator takes an icon by theme name: the picture goes into a private folder as PNG.
  void show_icon(const std::string& ico) {
    const std::string bytes = tray_picture(ico);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    const bool written =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
    const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
    GdkPixbuf* picture = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (picture && icon_folder_.empty()) {
      std::string folder = std::string(g_get_user_runtime_dir()) + "/trellivo-icon-XXXXXX";
      if (g_mkdtemp_full(folder.data(), 0700)) icon_folder_ = folder;
    }
    if (picture && !icon_folder_.empty()) {
      // A new name for every picture: hosts cache icons by name.
      const std::string name = "trellivo-" + std::to_string(getpid()) + "-" + std::to_string(++icon_count_);
      const std::string path = icon_folder_ + "/" + name + ".png";
      if (gdk_pixbuf_save(picture, path.c_str(), "png", &error, nullptr)) {
        app_indicator_set_icon_theme_path(indicator_, icon_folder_.c_str());
        app_indicator_set_icon_full(indicator_, name.c_str(), "Trellivo");
        if (!icon_path_.empty()) std::remove(icon_path_.c_str());
        icon_path_ = path;
      }
    }
    if (error) g_error_free(error);
    g_object_unref(loader);
  }

  GDBusConnection* bus_;  // held for the life of the process
  GtkWidget* menu_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  std::string icon_folder_;
  std::string icon_path_;
  int icon_count_ = 0;
  std::map<std::uint32_t, GtkWidget*> widgets_;  // GTK thread only

  std::mutex mutex_;
  std::uint32_t last_id_ = 0;
  std::deque<std::function<void()>> pending_;
  std::map<std::uint32_t, std::function<void()>> handlers_;
};

}  // namespace

std::expected<std::unique_ptr<Tray>, Error> make_desktop_tray() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display || !has_session_bus()) return std::unexpected(Error("no desktop session"));
  // An indicator draws nothing with GL, but GDK probes the display's GL visuals when it opens
  // it, which maps the system's GL driver (with Mesa's LLVM, over 50 MB resident) for the life of
  // the process. Turned off for that moment only, so that no child inherits the setting.
  const bool gl_set_by_user = std::getenv("GDK_GL") != nullptr;
  if (!gl_set_by_user) setenv("GDK_GL", "disable", 0);
  const bool opened = gtk_init_check(nullptr, nullptr);
  if (!gl_set_by_user) unsetenv("GDK_GL");
  if (!opened) return std::unexpected(Error("the display cannot be opened"));
  // The indicator talks over the session bus; connected here, its own later request shares this
  // connection instead of failing on its own.
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return std::unexpected(Error("session bus: " + take_message(error)));
  if (auto host = status_notifier_host(bus); !host) {
    g_object_unref(bus);
    return std::unexpected(host.error());
  }
  return std::unique_ptr<Tray>(new Gtk_tray(bus));
}

}  // namespace trellivo
