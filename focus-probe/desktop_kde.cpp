// The desktop of a KDE Plasma (KWin) Wayland session. KWin tells its active window only to a
// script running inside it; the tray program keeps such a script loaded and writes what it reports
// to a file in the session's runtime folder, which a run here only reads:
//   <pid> LF <resource class> LF <desktop file name> LF <caption, to the end of the file>
// with pid 0 and empty texts while no window is active. The file is replaced whole on each change.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "desktop_adapters_linux.h"
#include "linux_desktop_base.h"
#include "utf.h"

namespace focus_probe {
namespace {

constexpr std::size_t max_title_units = 1023;
// A caption of max_title_units is at most 3 kB; the three other lines are short.
constexpr std::size_t max_report_bytes = 16 * 1024;
constexpr std::string_view report_name = "/trellivo-active-window";

std::string_view next_line(std::string_view& text) {
  const std::size_t end = text.find('\n');
  const std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

Foreground_window parse_report(std::string_view text) {
  Foreground_window window;
  const std::string_view pid = next_line(text);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(pid.data(), pid.data() + pid.size(), value);
  if (error == std::errc{} && end == pid.data() + pid.size()) window.pid = value;
  const std::string_view resource_class = next_line(text);
  const std::string_view desktop_file = next_line(text);
  window.app_id = valid_utf8(desktop_file.empty() ? resource_class : desktop_file);
  window.title = std::string(prefix_within_utf16_units(valid_utf8(text), max_title_units));
  window.image_path = executable_path(window.pid).value_or("");
  return window;
}

class Kde_desktop : public Linux_desktop_base {
public:
  explicit Kde_desktop(std::string report) : report_(std::move(report)) {}

  Foreground_window get_foreground_window() override { return parse_report(report_); }

private:
  std::string report_;
};

Desktop_failure no_source(std::string detail) {
  return Desktop_failure{Desktop_failure::Kind::no_window_source, std::move(detail)};
}

}  // namespace

Desktop_opening open_kde_desktop() {
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  if (runtime_dir == nullptr || runtime_dir[0] != '/') return std::unexpected(no_source("XDG_RUNTIME_DIR is not set"));
  const std::string path = runtime_dir + std::string(report_name);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    return std::unexpected(no_source("KWin has not reported it (" + path + ": " + std::strerror(errno) +
                                     "); the Trellivo tray program relays it while it runs"));
  }
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return std::unexpected(no_source(path + " is not a file"));
  }
  std::string report(max_report_bytes, '\0');
  std::size_t size = 0;
  while (size < report.size()) {
    const ssize_t got = read(fd, report.data() + size, report.size() - size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    size += static_cast<std::size_t>(got);
  }
  close(fd);
  report.resize(size);
  return std::make_unique<Kde_desktop>(std::move(report));
}

}  // namespace focus_probe
