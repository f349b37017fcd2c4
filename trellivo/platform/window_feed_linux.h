#pragma once
#include "trellivo/platform/window_feed.h"

namespace trellivo {

// KWin's active window, reported by a KWin script this program loads, written to
// $XDG_RUNTIME_DIR/trellivo-active-window for the probe.
std::expected<std::unique_ptr<Window_feed>, Error> start_kwin_window_feed();

}  // namespace trellivo
