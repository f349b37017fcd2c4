#include "trellivo/tracking/unsent_activities.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <span>
#include <string_view>
#include <unordered_set>

#include "trellivo/platform/files.h"
#include "trellivo/tracking/private_file.h"

namespace trellivo {

namespace {

constexpr std::string_view file_name = "activities.bin";

Error errno_error() { return Error(std::strerror(errno)); }

std::expected<std::vector<std::uint8_t>, Error> read_all(std::FILE* file) {
  std::vector<std::uint8_t> content;
  std::uint8_t buf[65536];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) content.insert(content.end(), buf, buf + n);
  if (std::ferror(file)) return std::unexpected(errno_error());
  return content;
}

// "20261216-075901" in UTC: names a damaged file by when it was set aside.
std::string file_time(std::int64_t seconds) {
  using namespace std::chrono;
  const sys_seconds when{std::chrono::seconds(seconds)};
  const auto day = floor<days>(when);
  const year_month_day date{day};
  const hh_mm_ss clock{when - day};
  char text[64];
  std::snprintf(text, sizeof text, "%04d%02u%02u-%02ld%02ld%02ld", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long>(clock.hours().count()), static_cast<long>(clock.minutes().count()),
                static_cast<long>(clock.seconds().count()));
  return text;
}

}  // namespace

Unsent_activities::Unsent_activities(Unsent_activities_ports ports)
    : ports_(std::move(ports)), path_(ports_.data_path) {
  path_.append(file_name);
}

Unsent_activities::~Unsent_activities() { close_append_locked(); }

bool Unsent_activities::is_outstanding(const QARTA::Window_info& activity) const {
  return activity.Timestamp > ports_.watermark.load();
}

void Unsent_activities::close_append_locked() {
  if (unsent_activity_file_) std::fclose(unsent_activity_file_);
  unsent_activity_file_ = nullptr;
}

std::expected<void, Error> Unsent_activities::open_append_locked() {
  close_append_locked();
  unsent_activity_file_ = open_private_append(path_);
  if (!unsent_activity_file_) {
    const Error error = errno_error();
    ports_.log.Error("Failed to open or create binary file: ", path_, ", error: ", error);
    return std::unexpected(error);
  }
  return {};
}

std::expected<void, Error> Unsent_activities::get_or_create_unsent_activity_file() {
  std::lock_guard lock(mutex_);
  return open_append_locked();
}

std::expected<void, Error> Unsent_activities::append_locked(const QARTA::Window_info& activity) {
  if (auto opened = open_append_locked(); !opened) {
    ports_.log.Error("Failed to get or create binary file, error: ", opened.error());
    return opened;
  }
  const auto encoded = activity.MarshalBinary();
  if (!encoded) {
    ports_.log.Error("Failed to marshal activity, error: ", encoded.error());
    return std::unexpected(Error(encoded.error().message()));
  }
  std::expected<void, Error> written;
  if (std::fwrite(encoded->data(), 1, encoded->size(), unsent_activity_file_) != encoded->size()) {
    written = std::unexpected(errno_error());
  } else {
    written = flush_to_disk(unsent_activity_file_);
  }
  if (!written) ports_.log.Error("Failed to write activity to file, error: ", written.error());
  return written;
}

std::expected<void, Error> Unsent_activities::add_activity_to_unsent_file(const QARTA::Window_info& activity) {
  std::lock_guard lock(mutex_);
  return append_locked(activity);
}

std::expected<void, Error> Unsent_activities::get_activities_from_unsent_file() {
  Logger& log = ports_.log;
  log.Debug("Fetching unsent activities saved to file");
  std::FILE* file = open_file(path_, "rb");
  if (!file) {
    const Error error = errno_error();
    log.Error("Failed to open binary file: ", path_, ", error: ", error);
    return std::unexpected(error);
  }
  const auto content = read_all(file);
  std::fclose(file);
  if (!content) {
    log.Error("Failed to read from binary file: ", path_, ", error: ", content.error());
    return std::unexpected(content.error());
  }

  std::lock_guard lock(mutex_);
  std::span<const std::uint8_t> rest(*content);
  std::unordered_set<std::string_view> seen;
  std::size_t decoded = 0;
  bool damaged = false;
  while (!rest.empty()) {
    QARTA::Window_info activity;
    const auto used = activity.Unmarshal(rest);
    if (!used) {
      if (!used.error().is_end_of_data()) {
        log.Error("Failed to unmarshal activity, error: ", used.error());
        damaged = true;
      }
      break;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(rest.data()), *used);
    rest = rest.subspan(*used);
    ++decoded;
    if (is_outstanding(activity) && seen.insert(bytes).second) {
      activities_.push_back(Entry{std::move(activity), true});
    }
  }
  log.Debug("Successfully read ", static_cast<std::int64_t>(activities_.size()),
            " unsent activities from binary file: ", path_);

  // Written only when it would change, so that a clean file is left as it is.
  if (damaged) set_damaged_file_aside();
  if (damaged || !rest.empty() || activities_.size() != decoded) rewrite_file_locked();
  return {};
}

void Unsent_activities::set_damaged_file_aside() {
  close_append_locked();
  std::string aside = path_;
  aside.append(".damaged-").append(file_time(ports_.now()));
  if (auto moved = move_file(path_, aside); !moved) {
    ports_.log.Error("Failed to move damaged binary file aside: ", path_, ", error: ", moved.error());
  }
}

// Written beside the file and renamed over it: a crash leaves either the old file or the new one.
void Unsent_activities::rewrite_file_locked() {
  close_append_locked();
  const std::string next = path_ + ".new";
  auto fail = [&](const Error& error) {
    ports_.log.Error("Failed to rewrite binary file: ", path_, ", error: ", error);
  };
  std::FILE* file = open_private_truncate(next);
  if (!file) return fail(errno_error());
  std::expected<void, Error> written;
  for (const Entry& entry : activities_) {
    const auto encoded = entry.activity.MarshalBinary();
    if (!encoded) {
      written = std::unexpected(Error(encoded.error().message()));
      break;
    }
    if (std::fwrite(encoded->data(), 1, encoded->size(), file) != encoded->size()) {
      written = std::unexpected(errno_error());
      break;
    }
  }
  if (written) written = flush_to_disk(file);
  std::fclose(file);
  if (written) written = replace_file(next, path_);
  if (!written) fail(written.error());
}

void Unsent_activities::add_outstanding_activity(QARTA::Window_info activity) {
  std::lock_guard lock(mutex_);
  for (const Entry& entry : activities_) {
    if (entry.activity == activity) return;
  }
  const bool in_file = append_locked(activity).has_value();
  activities_.push_back(Entry{std::move(activity), in_file});
}

void Unsent_activities::save_unsent_activities_to_file() {
  {
    std::lock_guard lock(mutex_);
    for (Entry& entry : activities_) {
      if (!entry.in_file && is_outstanding(entry.activity)) entry.in_file = append_locked(entry.activity).has_value();
    }
  }
  ports_.log.Debug("Outstanding activities saved to file");
}

void Unsent_activities::send_outstanding_activities() {
  std::int64_t unset = 0;
  ports_.watermark.compare_exchange_strong(unset, ports_.now());
  std::vector<QARTA::Window_info> outstanding;
  {
    std::lock_guard lock(mutex_);
    for (const Entry& entry : activities_) {
      if (is_outstanding(entry.activity)) outstanding.push_back(entry.activity);
    }
  }
  // Outside the lock: a full queue waits for the control stream's sending task.
  for (auto& activity : outstanding) ports_.act_stream_writes.put(std::move(activity));
  ports_.log.Debug("Outstanding activities sent");
}

std::vector<QARTA::Window_info> Unsent_activities::activities() const {
  std::lock_guard lock(mutex_);
  std::vector<QARTA::Window_info> copy;
  for (const Entry& entry : activities_) copy.push_back(entry.activity);
  return copy;
}

}  // namespace trellivo
