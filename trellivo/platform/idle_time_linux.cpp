// Picks the adapter of the session the program runs in.
#include "trellivo/platform/desktop_session_linux.h"
#include "trellivo/platform/idle_time_linux.h"

namespace trellivo {

std::expected<std::unique_ptr<Idle_time>, Error> make_idle_time() {
  if (wayland_session_of("KDE")) return make_kde_idle_time();
  if (wayland_session_of("GNOME")) return make_gnome_idle_time();
  return make_x11_idle_time();
}

}  // namespace trellivo
