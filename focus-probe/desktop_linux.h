#pragma once
// The Linux desktops the probe knows; desktop_linux.cpp picks one from the session's environment.
#include <expected>
#include <memory>

#include "desktop.h"

namespace focus_probe {

std::expected<std::unique_ptr<Desktop>, Desktop_failure> open_x11_desktop();
std::expected<std::unique_ptr<Desktop>, Desktop_failure> open_kde_desktop();
std::expected<std::unique_ptr<Desktop>, Desktop_failure> open_gnome_desktop();

}  // namespace focus_probe
