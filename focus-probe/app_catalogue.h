#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <unordered_map>

namespace focus_probe {

// How a window title is reduced to the name of what is being worked on.
enum class Title_rule : std::uint8_t {
  Keep_after_dash = 0,
  Drop_last_dash = 1,
  Keep_title = 2,
  Browser_title = 3,
};

struct App_entry {
  std::string_view Display_name;
  focus_probe::Title_rule Title_rule;
  std::int64_t Cat_nb;
  std::string_view Private_marker;
};

struct App_row {
  std::string_view executable;
  App_entry entry;
};

// The Windows executables; names, numbers and rules are shared with the tray program and the server.
std::span<const App_row> windows_app_rows();
// Linux executables of the same products, reported under the same names and categories.
std::span<const App_row> linux_app_rows();
// The same products by the id a Wayland window gives (its app id, or an X11 window's class under
// Wayland), for when the executable's name says nothing: a sandbox's launcher, a renamed binary.
std::span<const App_row> linux_app_id_rows();

// Maps an executable base name to its entry; lookup is exact and case-sensitive.
class App_catalogue {
public:
  explicit App_catalogue(std::initializer_list<std::span<const App_row>> tables,
                         std::span<const App_row> app_ids = {});

  const App_entry* find_app(std::string_view executable) const;
  const App_entry* find_app_id(std::string_view app_id) const;

private:
  std::unordered_map<std::string_view, const App_entry*> entries_;
  std::unordered_map<std::string_view, const App_entry*> app_ids_;
};

}  // namespace focus_probe
