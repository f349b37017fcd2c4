// Picks the desktop adapter for the session the probe runs in. Under a Wayland compositor the X11
// adapter would see only the few programs that run through Xwayland, so a compositor without an
// adapter of its own is an error rather than X11.
#include <span>

#include "base/desktop_session.h"
#include "desktop_adapters_linux.h"

namespace focus_probe {
namespace {

using trellivo::Desktop_session;

// In order: the first that fits the session is opened.
constexpr trellivo::Session_adapter<Desktop_opening (*)()> adapters[] = {
    {"sway", trellivo::fits_sway, open_sway_desktop},
    {"X11", trellivo::fits_x11, open_x11_desktop},
};

}  // namespace

Desktop_opening open_desktop() {
  const auto chosen = trellivo::choose_adapter(std::span(adapters), Desktop_session::from_environment());
  if (!chosen) return std::unexpected(Desktop_failure{Desktop_failure::Kind::no_display, chosen.error()});
  auto opened = (*chosen)->open();
  if (!opened) opened.error().detail = std::string((*chosen)->name) + ": " + opened.error().detail;
  return opened;
}

App_catalogue platform_catalogue() {
  return App_catalogue({windows_app_rows(), linux_app_rows()}, linux_app_id_rows());
}

}  // namespace focus_probe
