#include "base/desktop_session.h"

#include <cstdlib>

namespace trellivo {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void add_variable(std::string& text, std::string_view name, const std::string& value) {
  if (value.empty()) return;
  text += text.empty() ? " (" : ", ";
  text += std::string(name) + "=" + value;
}

}  // namespace

Desktop_session Desktop_session::from(const std::function<std::string(std::string_view)>& get_env) {
  return Desktop_session{
      .wayland_display = get_env("WAYLAND_DISPLAY"),
      .x_display = get_env("DISPLAY"),
      .session_type = get_env("XDG_SESSION_TYPE"),
      .current_desktop = get_env("XDG_CURRENT_DESKTOP"),
      .sway_socket = get_env("SWAYSOCK"),
  };
}

Desktop_session Desktop_session::from_environment() {
  return from([](std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    return std::string(value ? value : "");
  });
}

bool Desktop_session::wayland() const { return !wayland_display.empty() || same_name(session_type, "wayland"); }

bool Desktop_session::names(std::string_view desktop) const {
  std::string_view rest = current_desktop;
  while (!rest.empty()) {
    const auto end = rest.find(':');
    if (same_name(rest.substr(0, end), desktop)) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

std::string Desktop_session::describe() const {
  std::string variables;
  if (!wayland() && x_display.empty()) variables = " (WAYLAND_DISPLAY and DISPLAY are not set";
  add_variable(variables, "WAYLAND_DISPLAY", wayland_display);
  add_variable(variables, "DISPLAY", x_display);
  add_variable(variables, "XDG_SESSION_TYPE", session_type);
  add_variable(variables, "XDG_CURRENT_DESKTOP", current_desktop);
  add_variable(variables, "SWAYSOCK", sway_socket);
  const char* kind = wayland() ? "a Wayland session" : x_display.empty() ? "no desktop session" : "an X11 session";
  return kind + variables + ")";
}

std::string no_adapter_text(const Desktop_session& session, std::string_view supported) {
  return "no adapter for " + session.describe() + "; supported: " + std::string(supported);
}

}  // namespace trellivo
