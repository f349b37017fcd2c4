#pragma once
// The Linux desktop adapters; desktop_linux.cpp opens the one that fits the session.
#include <expected>
#include <memory>

#include "desktop.h"

namespace focus_probe {

using Desktop_opening = std::expected<std::unique_ptr<Desktop>, Desktop_failure>;

Desktop_opening open_sway_desktop();
Desktop_opening open_x11_desktop();

}  // namespace focus_probe
