// Picks the feed of the session the program runs in.
#include "base/desktop_session.h"
#include "trellivo/platform/window_feed_linux.h"

namespace trellivo {

std::expected<std::unique_ptr<Window_feed>, Error> start_window_feed() {
  if (fits_kde(Desktop_session::from_environment())) return start_kwin_window_feed();
  // X11 and the other desktops answer the probe directly.
  return nullptr;
}

}  // namespace trellivo
