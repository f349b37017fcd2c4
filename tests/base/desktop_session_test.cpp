#include "base/desktop_session.h"

#include <gtest/gtest.h>

#include <map>

namespace trellivo {
namespace {

using Variables = std::map<std::string, std::string, std::less<>>;

Desktop_session session(const Variables& variables) {
  return Desktop_session::from([&](std::string_view name) {
    const auto found = variables.find(name);
    return found == variables.end() ? std::string() : found->second;
  });
}

int opener() { return 0; }

// The same order as the probe's table: a compositor's own adapter before the generic ones.
constexpr Session_adapter<int (*)()> adapters[] = {
    {"sway", fits_sway, opener},
    {"Wayland", fits_wayland, opener},
    {"X11", fits_x11, opener},
};

TEST(DesktopSession, TheFirstAdapterThatFitsIsChosen) {
  struct Case {
    Variables variables;
    const char* chosen;
  };
  const Case cases[] = {
      {{{"DISPLAY", ":0"}}, "X11"},
      {{{"WAYLAND_DISPLAY", "wayland-1"}, {"SWAYSOCK", "/run/user/1000/sway-ipc.sock"}}, "sway"},
      // Xwayland's DISPLAY is set too, yet X11 programs are not all the desktop shows.
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":1"}, {"XDG_CURRENT_DESKTOP", "Hyprland"}}, "Wayland"},
      {{{"XDG_SESSION_TYPE", "Wayland"}, {"DISPLAY", ":1"}}, "Wayland"},
      // A SWAYSOCK left over from another session, on an X11 desktop.
      {{{"DISPLAY", ":0"}, {"SWAYSOCK", "/tmp/stale.sock"}, {"XDG_SESSION_TYPE", "x11"}}, "X11"},
  };
  for (const auto& c : cases) {
    const Desktop_session s = session(c.variables);
    SCOPED_TRACE(s.describe());
    const auto chosen = choose_adapter(std::span(adapters), s);
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ((*chosen)->name, c.chosen);
  }
}

TEST(DesktopSession, NoAdapterSaysWhatSessionItSawAndWhatIsSupported) {
  const std::span x11_only(adapters + 2, 1);
  struct Case {
    Variables variables;
    const char* text;
  };
  const Case cases[] = {
      {{}, "no adapter for no desktop session (WAYLAND_DISPLAY and DISPLAY are not set); supported: X11"},
      {{{"XDG_CURRENT_DESKTOP", "GNOME"}},
       "no adapter for no desktop session (WAYLAND_DISPLAY and DISPLAY are not set, XDG_CURRENT_DESKTOP=GNOME); "
       "supported: X11"},
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}},
       "no adapter for a Wayland session (WAYLAND_DISPLAY=wayland-0, XDG_CURRENT_DESKTOP=ubuntu:GNOME); "
       "supported: X11"},
  };
  for (const auto& c : cases) {
    const auto chosen = choose_adapter(x11_only, session(c.variables));
    ASSERT_FALSE(chosen);
    EXPECT_EQ(chosen.error(), c.text);
  }
}

TEST(DesktopSession, DesktopNamesAreWholeColonSeparatedNamesInAnyCase) {
  const Desktop_session s = session({{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}});
  EXPECT_TRUE(s.names("gnome"));
  EXPECT_TRUE(s.names("ubuntu"));
  EXPECT_FALSE(s.names("GNOM"));
  EXPECT_FALSE(s.names("ubuntu:GNOME"));
  EXPECT_FALSE(session({}).names(""));
}

}  // namespace
}  // namespace trellivo
