#include "server/timeline.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "dayview/render_day.h"
#include "server/store.h"

namespace trellivo::server {
namespace {

using quic::fail;

// The page is written beside its final name and renamed over it, so a reader never sees half a
// page and a failed write leaves what was there.
Result<void> write_whole(const std::string& path, const std::string& text) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  if (!target.has_filename()) return fail(path + ": not a file name");
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string hidden = target.filename().string();
  hidden.insert(0, 1, '.');
  hidden += ".XXXXXX";
  std::string temp = (folder / hidden).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return fail(path + ": " + std::strerror(errno));
  auto give_up = [&](const char* what) {
    const std::string why = std::strerror(errno);
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(path + ": " + what + ": " + why);
  };
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return give_up("write");
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return give_up("sync");
  if (::close(fd) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(temp.c_str());
    return fail(path + ": close: " + why);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(temp.c_str());
    return fail(path + ": " + why);
  }
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace

std::string render_timeline(const std::vector<TRVX::Event>& events, const dayview::Timeline_day& day) {
  dayview::Day_record record;
  record.activities.reserve(events.size());
  for (const auto& e : events) record.activities.push_back({e, false});
  return dayview::render_day_page(record, day);
}

int timeline_command(const std::string& data_dir, const Database_location& database,
                     const std::map<std::string, std::string>& options, Logger& log,
                     std::ostream& out) {
  dayview::Timeline_day day;
  if (auto it = options.find("day"); it != options.end()) {
    auto named = dayview::local_day(it->second);
    if (!named) {
      log.Error("Bad --day: ", named.error().message);
      return 2;
    }
    day = std::move(*named);
  } else {
    day = dayview::local_day_of(static_cast<std::int64_t>(std::time(nullptr)));
  }
  std::error_code ec;
  if (database.kind == Database_location::Kind::sqlite && !std::filesystem::is_regular_file(database.target, ec)) {
    log.Error("No server store to read: ", database.target, " does not exist");
    return 1;
  }
  auto store = open_store(database);
  if (!store) {
    log.Error("Cannot open the server store: ", store.error().message());
    return 1;
  }
  auto events = (*store)->events_overlapping(day.start_s, day.end_s);
  if (!events) {
    log.Error("Cannot read the stored events: ", events.error().message());
    return 1;
  }
  const auto it = options.find("out");
  const std::string path = it != options.end() ? it->second : data_dir + "/timeline-" + day.date + ".html";
  if (auto written = write_whole(path, render_timeline(*events, day)); !written) {
    log.Error("Cannot write the timeline: ", written.error().message());
    return 1;
  }
  out << path << "\n";
  return 0;
}

}  // namespace trellivo::server
