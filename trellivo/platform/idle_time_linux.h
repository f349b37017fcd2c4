#pragma once
// The Linux desktops' idle-time adapters; idle_time_linux.cpp picks one for the session.
#include "trellivo/platform/idle_time.h"

namespace trellivo {

std::expected<std::unique_ptr<Idle_time>, Error> make_x11_idle_time();
std::expected<std::unique_ptr<Idle_time>, Error> make_kde_idle_time();
std::expected<std::unique_ptr<Idle_time>, Error> make_gnome_idle_time();

}  // namespace trellivo
