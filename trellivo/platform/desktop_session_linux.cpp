/*
 * Tells whether the current session runs under Wayland and lists a given desktop in
 * XDG_CURRENT_DESKTOP.
 */
#include "trellivo/platform/desktop_session_linux.h"

#include <cstdlib>

namespace trellivo {

bool wayland_session_of(std::string_view name) {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
  if (wayland == nullptr || wayland[0] == '\0' || desktops == nullptr) return false;
  // A colon-separated list ("KDE", "ubuntu:GNOME").
  std::string_view list = desktops;
  while (!list.empty()) {
    const std::size_t colon = list.find(':');
    // Example: with "ubuntu:GNOME" and GNOME, the first entry "ubuntu" fails, seven characters are
    // dropped, and "GNOME" matches; an empty list gives false.
    if (list.substr(0, colon) == name) return true;
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return false;
}

}  // namespace trellivo
