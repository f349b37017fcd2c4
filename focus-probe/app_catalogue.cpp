#include "app_catalogue.h"

#include <array>

namespace focus_probe {
namespace {

constexpr auto keep_after = Title_rule::Keep_after_dash;
constexpr auto drop_last = Title_rule::Drop_last_dash;
constexpr auto keep = Title_rule::Keep_title;
constexpr auto browser = Title_rule::Browser_title;

constexpr std::array windows_rows{
    App_row{"msedge.exe", {"Microsoft Edge", browser, 1, "[InPrivate]"}},
    App_row{"olk.exe", {"Outlook", drop_last, 3, ""}},
    App_row{"ms-teams.exe", {"Microsoft Teams", drop_last, 2, ""}},
    App_row{"Firefox.exe", {"Mozilla Firefox", drop_last, 1, ""}},
    App_row{"Chrome.exe", {"Google Chrome", drop_last, 1, ""}},
    App_row{"Code.exe", {"Visual Studio Code", drop_last, 5, ""}},
    App_row{"PickerHost.exe", {"Task switching", keep, 4, ""}},
    App_row{"explorer.exe", {"Explorer", keep, 10, ""}},
    App_row{"Docker Desktop.exe", {"Docker", drop_last, 11, ""}},
    App_row{"SearchHost.exe", {"System search", keep, 4, ""}},
    App_row{"ONENOTE.EXE", {"OneNote", drop_last, 6, ""}},
    App_row{"ShellExperienceHost.exe", {"System", keep, 4, ""}},
    App_row{"devenv.exe", {"Visual Studio", drop_last, 5, ""}},
    App_row{"WindowsTerminal.exe", {"Windows Terminal", keep, 12, ""}},
    App_row{"LockApp.exe", {"Locked screen", keep, 4, ""}},
    App_row{"putty.exe", {"PuTTY", keep, 12, ""}},
    App_row{"MongoDBCompass.exe", {"MongoDB Compass", keep_after, 7, ""}},
    App_row{"Spotify.exe", {"Spotify", keep, 13, ""}},
    App_row{"ApplicationFrameHost.exe", {"System", keep, 4, ""}},
    App_row{"StartMenuExperienceHost.exe", {"System", keep, 4, ""}},
    App_row{"msedgewebview2.exe", {"Microsoft Edge", keep, 1, ""}},
    App_row{"rundll32.exe", {"System", keep, 4, ""}},
    App_row{"discord.exe", {"Discord", keep, 2, ""}},
    App_row{"Photos.exe", {"Photos", keep, 14, ""}},
    App_row{"AmazonPhotos.exe", {"Amazon Photos", keep, 14, ""}},
    App_row{"WINWORD.EXE", {"Microsoft Word", drop_last, 8, ""}},
    App_row{"EXCEL.EXE", {"Microsoft Excel", drop_last, 9, ""}},
    App_row{"POWERPNT.EXE", {"Microsoft PowerPoint", drop_last, 15, ""}},
    App_row{"steam.exe", {"Steam", keep, 16, ""}},
    App_row{"steamwebhelper.exe", {"Steam", keep, 16, ""}},
    App_row{"SketchUp.exe", {"SketchUp", drop_last, 17, ""}},
};

// Names as /proc/<pid>/exe gives them for the official Linux builds.
constexpr std::array linux_rows{
    App_row{"msedge", {"Microsoft Edge", browser, 1, "[InPrivate]"}},
    App_row{"firefox", {"Mozilla Firefox", drop_last, 1, ""}},
    App_row{"firefox-bin", {"Mozilla Firefox", drop_last, 1, ""}},
    App_row{"firefox-esr", {"Mozilla Firefox", drop_last, 1, ""}},
    App_row{"chrome", {"Google Chrome", drop_last, 1, ""}},
    App_row{"code", {"Visual Studio Code", drop_last, 5, ""}},
    App_row{"Docker Desktop", {"Docker", drop_last, 11, ""}},
    App_row{"putty", {"PuTTY", keep, 12, ""}},
    App_row{"MongoDB Compass", {"MongoDB Compass", keep_after, 7, ""}},
    App_row{"spotify", {"Spotify", keep, 13, ""}},
    App_row{"Discord", {"Discord", keep, 2, ""}},
    App_row{"steam", {"Steam", keep, 16, ""}},
    App_row{"steamwebhelper", {"Steam", keep, 16, ""}},
};

// As the desktop files and the sandboxes' ids name them; X11 classes as Xwayland reports them.
constexpr std::array linux_app_id_rows_{
    App_row{"microsoft-edge", {"Microsoft Edge", browser, 1, "[InPrivate]"}},
    App_row{"Microsoft-edge", {"Microsoft Edge", browser, 1, "[InPrivate]"}},
    App_row{"com.microsoft.Edge", {"Microsoft Edge", browser, 1, "[InPrivate]"}},
    App_row{"firefox", {"Mozilla Firefox", drop_last, 1, ""}},
    App_row{"firefox-esr", {"Mozilla Firefox", drop_last, 1, ""}},
    App_row{"org.mozilla.firefox", {"Mozilla Firefox", drop_last, 1, ""}},
    App_row{"google-chrome", {"Google Chrome", drop_last, 1, ""}},
    App_row{"Google-chrome", {"Google Chrome", drop_last, 1, ""}},
    App_row{"com.google.Chrome", {"Google Chrome", drop_last, 1, ""}},
    App_row{"code", {"Visual Studio Code", drop_last, 5, ""}},
    App_row{"Code", {"Visual Studio Code", drop_last, 5, ""}},
    App_row{"com.visualstudio.code", {"Visual Studio Code", drop_last, 5, ""}},
    App_row{"Spotify", {"Spotify", keep, 13, ""}},
    App_row{"spotify", {"Spotify", keep, 13, ""}},
    App_row{"com.spotify.Client", {"Spotify", keep, 13, ""}},
    App_row{"discord", {"Discord", keep, 2, ""}},
    App_row{"com.discordapp.Discord", {"Discord", keep, 2, ""}},
    App_row{"steam", {"Steam", keep, 16, ""}},
    App_row{"com.valvesoftware.Steam", {"Steam", keep, 16, ""}},
    App_row{"MongoDB Compass", {"MongoDB Compass", keep_after, 7, ""}},
    App_row{"putty", {"PuTTY", keep, 12, ""}},
    App_row{"Putty", {"PuTTY", keep, 12, ""}},
};

}  // namespace

std::span<const App_row> linux_app_id_rows() { return linux_app_id_rows_; }
std::span<const App_row> windows_app_rows() { return windows_rows; }
std::span<const App_row> linux_app_rows() { return linux_rows; }

App_catalogue::App_catalogue(std::initializer_list<std::span<const App_row>> tables,
                             std::span<const App_row> app_ids) {
  for (const auto& table : tables) {
    for (const auto& row : table) entries_.emplace(row.executable, &row.entry);
  }
  for (const auto& row : app_ids) app_ids_.emplace(row.executable, &row.entry);
}

const App_entry* App_catalogue::find_app(std::string_view executable) const {
  const auto found = entries_.find(executable);
  return found == entries_.end() ? nullptr : found->second;
}

const App_entry* App_catalogue::find_app_id(std::string_view app_id) const {
  const auto found = app_ids_.find(app_id);
  return found == app_ids_.end() ? nullptr : found->second;
}

}  // namespace focus_probe
