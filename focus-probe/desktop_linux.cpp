// Picks the adapter of the session the probe runs in.
#include <cstdlib>
#include <string_view>

#include "desktop_linux.h"

namespace focus_probe {
namespace {

bool has(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && value[0] != '\0';
}

// XDG_CURRENT_DESKTOP is a colon-separated list ("KDE", "ubuntu:GNOME").
bool current_desktop_is(std::string_view name) {
  const char* value = std::getenv("XDG_CURRENT_DESKTOP");
  if (value == nullptr) return false;
  std::string_view list = value;
  while (!list.empty()) {
    const std::size_t colon = list.find(':');
    if (list.substr(0, colon) == name) return true;
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return false;
}

}  // namespace

std::expected<std::unique_ptr<Desktop>, Desktop_failure> open_desktop() {
  if (has("WAYLAND_DISPLAY") && current_desktop_is("KDE")) return open_kde_desktop();
  if (has("WAYLAND_DISPLAY") && current_desktop_is("GNOME")) return open_gnome_desktop();
  return open_x11_desktop();
}

App_catalogue platform_catalogue() { return App_catalogue{windows_app_rows(), linux_app_rows()}; }

}  // namespace focus_probe
