#pragma once
// The desktop session a Linux program runs in, as the session's variables describe it, and the
// choice of the adapter that can see it. The probe's desktop and the tray's idle time each keep
// a table of adapters; the first one whose `fits` holds is opened.
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace trellivo {

struct Desktop_session {
  std::string wayland_display;  // WAYLAND_DISPLAY
  std::string x_display;        // DISPLAY
  std::string session_type;     // XDG_SESSION_TYPE
  std::string current_desktop;  // XDG_CURRENT_DESKTOP, names separated by ":"
  std::string sway_socket;      // SWAYSOCK

  static Desktop_session from(const std::function<std::string(std::string_view)>& get_env);
  static Desktop_session from_environment();

  // A Wayland compositor runs the session; X11 programs there see only each other.
  bool wayland() const;
  // Whether XDG_CURRENT_DESKTOP holds `desktop` (compared without regard to case).
  bool names(std::string_view desktop) const;
  // The session as an error line shows it.
  std::string describe() const;
};

// The session fits, by the variables only: opening the adapter may still fail.
inline bool fits_sway(const Desktop_session& s) { return s.wayland() && !s.sway_socket.empty(); }
inline bool fits_wayland(const Desktop_session& s) { return s.wayland(); }
inline bool fits_x11(const Desktop_session& s) { return !s.wayland() && !s.x_display.empty(); }

template <class Open>
struct Session_adapter {
  std::string_view name;
  bool (*fits)(const Desktop_session&);
  Open open;
};

// "no adapter for <session>; supported: <names>".
std::string no_adapter_text(const Desktop_session& session, std::string_view supported);

// The first adapter that fits, or the one line that says what session was seen and which are
// supported.
template <class Open, std::size_t N>
std::expected<const Session_adapter<Open>*, std::string> choose_adapter(
    std::span<const Session_adapter<Open>, N> adapters, const Desktop_session& session) {
  std::string supported;
  for (const auto& adapter : adapters) {
    if (adapter.fits(session)) return &adapter;
    supported += (supported.empty() ? "" : ", ") + std::string(adapter.name);
  }
  return std::unexpected(no_adapter_text(session, supported));
}

}  // namespace trellivo
