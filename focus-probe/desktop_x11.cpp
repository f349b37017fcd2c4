// The desktop of an X11 session with an EWMH window manager.
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <cstdlib>
#include <memory>

#include "desktop_adapters_linux.h"
#include "linux_desktop_base.h"
#include "utf.h"

namespace focus_probe {
namespace {

constexpr std::size_t max_title_units = 1023;
// Enough bytes for any title of max_title_units (at most three bytes per unit).
constexpr std::uint32_t title_property_words = 1024;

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

class X11_desktop : public Linux_desktop_base {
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

Desktop_opening open_x11_desktop() {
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

}  // namespace focus_probe
