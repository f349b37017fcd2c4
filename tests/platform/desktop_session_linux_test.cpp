/*
 * Tests wayland_session_of against WAYLAND_DISPLAY and XDG_CURRENT_DESKTOP. A desktop counts only
 * when the display variable is set and non-empty and the list holds the name as a whole
 * colon-separated entry. Session_environment sets both variables for one case and restores them
 * when it goes out of scope.
 */
#include "trellivo/platform/desktop_session_linux.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace trellivo {
namespace {

// Sets the two variables for one case and puts them back afterwards.
class Session_environment {
 public:
  Session_environment(const char* wayland, const char* desktops) {
    save("WAYLAND_DISPLAY", wayland);
    save("XDG_CURRENT_DESKTOP", desktops);
  }
  ~Session_environment() {
    // Restores each variable to its old value, or unsets it if it had none.
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name, value->c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
  }

 private:
  void save(const char* name, const char* value) {
    const char* old = getenv(name);
    // An unset variable is stored as nullopt so that the destructor unsets it rather than setting
    // it to an empty value.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(WaylandSessionOf, NamesTheDesktopOnlyInAWaylandSessionThatListsIt) {
  struct Case {
    const char* wayland;
    const char* desktops;
    bool kde;
    bool gnome;
  };
  // "GNOME-Classic" and "XKDE:KDEX" fail because entries must match whole. Empty entries around
  // ":KDE:" are skipped.
  const Case cases[] = {
      {"wayland-0", "KDE", true, false},
      {"wayland-0", "ubuntu:GNOME", false, true},
      {"wayland-0", "GNOME-Classic:GNOME", false, true},
      {"wayland-0", "GNOME-Classic", false, false},
      {"wayland-0", "XKDE:KDEX", false, false},
      {"wayland-0", "", false, false},
      {"wayland-0", ":KDE:", true, false},
      {"wayland-0", nullptr, false, false},
      {"", "KDE", false, false},
      {nullptr, "GNOME", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.wayland ? c.wayland : "(unset)") + " / " + (c.desktops ? c.desktops : "(unset)"));
    // The object lives for one loop pass, so each case starts from its own values.
    const Session_environment environment(c.wayland, c.desktops);
    EXPECT_EQ(wayland_session_of("KDE"), c.kde);
    EXPECT_EQ(wayland_session_of("GNOME"), c.gnome);
  }
}

}  // namespace
}  // namespace trellivo
