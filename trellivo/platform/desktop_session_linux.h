#pragma once
#include <string_view>

namespace trellivo {

// A Wayland session whose XDG_CURRENT_DESKTOP lists `name` ("KDE", "GNOME").
bool wayland_session_of(std::string_view name);

}  // namespace trellivo
