// Picks the idle-time adapter for the session. A Wayland compositor tells an X11 client nothing
// about input to Wayland windows, so under Wayland the X11 counter is never used.
#include <span>

#include "base/desktop_session.h"
#include "trellivo/platform/idle_time_adapters_linux.h"

namespace trellivo {

namespace {

// In order: the first that fits the session is made. A desktop with an idle source of its own
// goes before the generic Wayland protocols.
constexpr Session_adapter<std::expected<std::unique_ptr<Idle_time>, Error> (*)()> adapters[] = {
    {"Wayland idle notifications", fits_wayland, make_wayland_idle_time},
    {"X11", fits_x11, make_x11_idle_time},
};

}  // namespace

std::expected<std::unique_ptr<Idle_time>, Error> make_idle_time() {
  const auto chosen = choose_adapter(std::span(adapters), Desktop_session::from_environment());
  if (!chosen) return std::unexpected(Error(chosen.error()));
  auto made = (*chosen)->open();
  if (!made) made.error().text = std::string((*chosen)->name) + ": " + made.error().text;
  return made;
}

}  // namespace trellivo
