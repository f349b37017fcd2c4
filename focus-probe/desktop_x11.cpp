// The desktop of an X11 session with an EWMH window manager.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <cstdlib>
#include <memory>

#include "desktop.h"
#include "recently_used.h"
#include "utf.h"

namespace focus_probe {
namespace {

constexpr std::size_t max_title_units = 1023;
// Enough bytes for any title of max_title_units (at most three bytes per unit).
constexpr std::uint32_t title_property_words = 1024;
// A recently-used list is a few hundred kilobytes; anything far larger is not one.
constexpr std::size_t max_recent_list_bytes = 64 << 20;

struct Free_deleter {
  void operator()(void* p) const { std::free(p); }
};
using Property_reply = std::unique_ptr<xcb_get_property_reply_t, Free_deleter>;

std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return out;
}

std::string_view property_text(const Property_reply& reply) {
  if (!reply || reply->type == XCB_NONE || reply->format != 8) return {};
  std::string_view text(static_cast<const char*>(xcb_get_property_value(reply.get())),
                        static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
  return text.substr(0, text.find('\0'));
}

std::optional<std::string> executable_path(std::uint64_t pid) {
  if (pid == 0) return std::nullopt;
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string path(4096, '\0');
  const ssize_t length = readlink(link.c_str(), path.data(), path.size());
  if (length <= 0) return std::nullopt;
  path.resize(static_cast<std::size_t>(length));
  return path;
}

// Maps the list instead of copying it: it is read once, front to back.
class Mapped_file {
public:
  explicit Mapped_file(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat status {};
    if (fstat(fd, &status) == 0 && status.st_size > 0 &&
        static_cast<std::uint64_t>(status.st_size) <= max_recent_list_bytes) {
      void* data = mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (data != MAP_FAILED) text_ = {static_cast<const char*>(data), static_cast<std::size_t>(status.st_size)};
    }
    close(fd);
  }
  ~Mapped_file() {
    if (!text_.empty()) munmap(const_cast<char*>(text_.data()), text_.size());
  }
  Mapped_file(const Mapped_file&) = delete;
  Mapped_file& operator=(const Mapped_file&) = delete;

  std::string_view text() const { return text_; }

private:
  std::string_view text_;
};

std::optional<std::string> recently_used_list_path() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home != nullptr && data_home[0] == '/') return std::string(data_home) + "/recently-used.xbel";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return std::nullopt;
  return std::string(home) + "/.local/share/recently-used.xbel";
}

std::string connection_failure(int error) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || display[0] == '\0') return "DISPLAY is not set";
  const char* reason = error == XCB_CONN_CLOSED_PARSE_ERR      ? "not a display name"
                       : error == XCB_CONN_CLOSED_INVALID_SCREEN ? "no such screen"
                                                                 : "cannot connect";
  return std::string(reason) + " (" + display + ")";
}

// The four atoms a run needs; interning only these keeps the server's work per run small.
struct Atoms {
  xcb_atom_t active_window = XCB_ATOM_NONE;
  xcb_atom_t wm_name = XCB_ATOM_NONE;
  xcb_atom_t wm_pid = XCB_ATOM_NONE;
  xcb_atom_t utf8_string = XCB_ATOM_NONE;
};

class X11_desktop : public Desktop {
public:
  X11_desktop(xcb_connection_t* connection, int screen) : connection_(connection), screen_(screen) {}
  ~X11_desktop() override { xcb_disconnect(connection_); }
  X11_desktop(const X11_desktop&) = delete;
  X11_desktop& operator=(const X11_desktop&) = delete;

  bool init_atoms() {
    constexpr std::string_view names[] = {"_NET_ACTIVE_WINDOW", "_NET_WM_NAME", "_NET_WM_PID", "UTF8_STRING"};
    xcb_atom_t* targets[] = {&atoms_.active_window, &atoms_.wm_name, &atoms_.wm_pid, &atoms_.utf8_string};
    xcb_intern_atom_cookie_t cookies[std::size(names)];
    for (std::size_t i = 0; i < std::size(names); ++i) {
      cookies[i] = xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(names[i].size()), names[i].data());
    }
    bool complete = true;
    for (std::size_t i = 0; i < std::size(names); ++i) {
      xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection_, cookies[i], nullptr);
      complete = complete && reply != nullptr;
      if (reply != nullptr) *targets[i] = reply->atom;
      std::free(reply);
    }
    return complete;
  }

  Foreground_window get_foreground_window() override {
    Foreground_window foreground;
    const Property_reply active(xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, root_window(), atoms_.active_window, XCB_ATOM_WINDOW, 0, 1), nullptr));
    xcb_window_t window = XCB_WINDOW_NONE;
    if (!active || xcb_ewmh_get_window_from_reply(&window, active.get()) == 0 || window == XCB_WINDOW_NONE) {
      return foreground;
    }
    // Asked together: one round trip for everything the record needs.
    const auto utf8_name = xcb_get_property(connection_, 0, window, atoms_.wm_name, atoms_.utf8_string, 0,
                                            title_property_words);
    const auto legacy_name = xcb_get_property(connection_, 0, window, XCB_ATOM_WM_NAME,
                                              XCB_GET_PROPERTY_TYPE_ANY, 0, title_property_words);
    const auto pid_cookie = xcb_get_property(connection_, 0, window, atoms_.wm_pid, XCB_ATOM_CARDINAL, 0, 1);
    const Property_reply utf8_reply(xcb_get_property_reply(connection_, utf8_name, nullptr));
    const Property_reply legacy_reply(xcb_get_property_reply(connection_, legacy_name, nullptr));
    const Property_reply pid_reply(xcb_get_property_reply(connection_, pid_cookie, nullptr));
    std::uint32_t pid = 0;
    if (!pid_reply || xcb_ewmh_get_cardinal_from_reply(&pid, pid_reply.get()) == 0) pid = 0;

    std::string title;
    if (utf8_reply && utf8_reply->type == atoms_.utf8_string) {
      title = valid_utf8(property_text(utf8_reply));
    } else if (legacy_reply && legacy_reply->type == atoms_.utf8_string) {
      title = valid_utf8(property_text(legacy_reply));
    } else {
      // STRING is Latin-1; compound text without escape sequences is too.
      title = latin1_to_utf8(property_text(legacy_reply));
    }
    foreground.title = std::string(prefix_within_utf16_units(title, max_title_units));
    foreground.pid = pid;
    foreground.image_path = executable_path(pid).value_or("");
    return foreground;
  }

  std::optional<std::string> executable_name(std::uint64_t pid) override {
    auto path = executable_path(pid);
    if (!path) return std::nullopt;
    return path->substr(path->rfind('/') + 1);
  }

  std::optional<std::string> find_recent_doc(std::string_view doc) override {
    const auto list_path = recently_used_list_path();
    if (!list_path) return std::nullopt;
    const Mapped_file list(*list_path);
    return find_recently_used(list.text(), doc);
  }

private:
  xcb_window_t root_window() const {
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screen_ && screens.rem > 0; ++i) xcb_screen_next(&screens);
    return screens.rem > 0 ? screens.data->root : xcb_window_t{XCB_WINDOW_NONE};
  }

  xcb_connection_t* connection_;
  int screen_;
  Atoms atoms_;
};

}  // namespace

std::expected<std::unique_ptr<Desktop>, Desktop_failure> open_desktop() {
  int screen = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen);
  if (const int error = xcb_connection_has_error(connection); error != 0) {
    xcb_disconnect(connection);
    return std::unexpected(Desktop_failure{Desktop_failure::Kind::no_display, connection_failure(error)});
  }
  auto desktop = std::make_unique<X11_desktop>(connection, screen);
  if (!desktop->init_atoms()) {
    return std::unexpected(Desktop_failure{Desktop_failure::Kind::no_display, "the connection was lost"});
  }
  return desktop;
}

App_catalogue platform_catalogue() { return App_catalogue{windows_app_rows(), linux_app_rows()}; }

}  // namespace focus_probe
