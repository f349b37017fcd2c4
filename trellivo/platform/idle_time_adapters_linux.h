#pragma once
// The Linux idle-time adapters; idle_time_linux.cpp makes the one that fits the session.
#include "trellivo/platform/idle_time.h"

namespace trellivo {

std::expected<std::unique_ptr<Idle_time>, Error> make_wayland_idle_time();
std::expected<std::unique_ptr<Idle_time>, Error> make_x11_idle_time();

}  // namespace trellivo
