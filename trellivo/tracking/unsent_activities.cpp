#include "trellivo/tracking/unsent_activities.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <span>
#include <string_view>

#include "trellivo/platform/files.h"
#include "trellivo/tracking/private_file.h"

namespace trellivo {

namespace {

constexpr std::string_view file_name = "activities.bin";

Error errno_error() { return Error(std::strerror(errno)); }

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

bool Unsent_activities::is_outstanding(std::int64_t start) const { return start > ports_.watermark.load(); }

std::span<const std::uint8_t> Unsent_activities::bytes_of(const Entry& entry) const {
  return std::span(encoded_).subspan(entry.offset, entry.size);
}

QARTA::Window_info Unsent_activities::decoded(const Entry& entry) const {
  QARTA::Window_info activity;
  (void)activity.Unmarshal(bytes_of(entry));  // checked when it was loaded or encoded
  return activity;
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

std::expected<void, Error> Unsent_activities::append_locked(std::span<const std::uint8_t> record) {
  if (auto opened = open_append_locked(); !opened) {
    ports_.log.Error("Failed to get or create binary file, error: ", opened.error());
    return opened;
  }
  std::expected<void, Error> written;
  if (std::fwrite(record.data(), 1, record.size(), unsent_activity_file_) != record.size()) {
    written = std::unexpected(errno_error());
  } else {
    written = flush_to_disk(unsent_activity_file_);
  }
  if (!written) ports_.log.Error("Failed to write activity to file, error: ", written.error());
  return written;
}

std::expected<void, Error> Unsent_activities::add_activity_to_unsent_file(const QARTA::Window_info& activity) {
  const auto encoded = activity.MarshalBinary();
  if (!encoded) {
    ports_.log.Error("Failed to marshal activity, error: ", encoded.error());
    return std::unexpected(Error(encoded.error().message()));
  }
  std::lock_guard lock(mutex_);
  return append_locked(*encoded);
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
  auto content = read_all(file);
  std::fclose(file);
  if (!content) {
    log.Error("Failed to read from binary file: ", path_, ", error: ", content.error());
    return std::unexpected(content.error());
  }

  std::vector<Entry> loaded;
  // Room for records of typical size up front; pages that stay unused cost nothing.
  loaded.reserve(content->size() / 64);
  std::size_t offset = 0;
  bool damaged = false;
  while (offset < content->size()) {
    QARTA::Window_info activity;
    const auto used = activity.Unmarshal(std::span(*content).subspan(offset));
    if (!used) {
      if (!used.error().is_end_of_data()) {
        log.Error("Failed to unmarshal activity, error: ", used.error());
        damaged = true;
      }
      break;
    }
    if (is_outstanding(activity.Timestamp)) loaded.push_back(Entry{offset, *used, activity.Timestamp, true});
    offset += *used;
  }
  const bool whole = !damaged && offset == content->size();
  if (damaged) set_damaged_file_aside();

  std::lock_guard lock(mutex_);
  keep_loaded_locked(std::move(*content), std::move(loaded), !whole);
  log.Debug("Successfully read ", static_cast<std::int64_t>(activities_.size()),
            " unsent activities from binary file: ", path_);
  return {};
}

// Keeps each outstanding record once. The same record can stand several times in a file that
// older versions appended to at every stop.
void Unsent_activities::keep_loaded_locked(std::vector<std::uint8_t> content, std::vector<Entry> loaded,
                                           bool rewrite) {
  const auto bytes = [&](const Entry& e) { return std::span<const std::uint8_t>(content).subspan(e.offset, e.size); };
  const bool in_order = std::adjacent_find(loaded.begin(), loaded.end(), [](const Entry& a, const Entry& b) {
                          return a.start >= b.start;
                        }) == loaded.end();
  if (!in_order) {
    // Strictly rising starts cannot repeat a record; otherwise look among equal starts only.
    std::vector<std::size_t> order(loaded.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return loaded[a].start < loaded[b].start; });
    std::vector<bool> repeated(loaded.size(), false);
    for (std::size_t i = 0; i < order.size(); ++i) {
      for (std::size_t j = i; j-- > 0 && loaded[order[j]].start == loaded[order[i]].start;) {
        if (!repeated[order[j]] && std::ranges::equal(bytes(loaded[order[j]]), bytes(loaded[order[i]]))) {
          repeated[order[i]] = true;
          break;
        }
      }
    }
    std::vector<Entry> unique;
    for (std::size_t i = 0; i < loaded.size(); ++i) {
      if (!repeated[i]) unique.push_back(loaded[i]);
    }
    loaded = std::move(unique);
  }

  std::size_t kept_bytes = 0;
  for (const Entry& e : loaded) kept_bytes += e.size;
  if (kept_bytes == content.size() && !rewrite) {
    // The file holds exactly the outstanding records: keep its bytes and leave it as it is.
    encoded_ = std::move(content);
    activities_ = std::move(loaded);
    return;
  }
  encoded_.clear();
  encoded_.reserve(kept_bytes);
  activities_.clear();
  for (const Entry& e : loaded) {
    const auto record = bytes(e);
    activities_.push_back(Entry{encoded_.size(), e.size, e.start, true});
    encoded_.insert(encoded_.end(), record.begin(), record.end());
  }
  rewrite_file_locked();
}

void Unsent_activities::set_damaged_file_aside() {
  std::lock_guard lock(mutex_);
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
  std::FILE* file = open_private_truncate(next);
  std::expected<void, Error> written;
  if (!file) {
    written = std::unexpected(errno_error());
  } else {
    if (!encoded_.empty() && std::fwrite(encoded_.data(), 1, encoded_.size(), file) != encoded_.size()) {
      written = std::unexpected(errno_error());
    } else {
      written = flush_to_disk(file);
    }
    std::fclose(file);
    if (written) written = replace_file(next, path_);
  }
  if (!written) ports_.log.Error("Failed to rewrite binary file: ", path_, ", error: ", written.error());
}

void Unsent_activities::add_outstanding_activity(QARTA::Window_info activity) {
  const auto encoded = activity.MarshalBinary();
  if (!encoded) {
    ports_.log.Error("Failed to marshal activity, error: ", encoded.error());
    return;
  }
  std::lock_guard lock(mutex_);
  for (const Entry& entry : activities_) {
    if (entry.start == activity.Timestamp && std::ranges::equal(bytes_of(entry), *encoded)) return;
  }
  const bool in_file = append_locked(*encoded).has_value();
  activities_.push_back(Entry{encoded_.size(), encoded->size(), activity.Timestamp, in_file});
  encoded_.insert(encoded_.end(), encoded->begin(), encoded->end());
}

void Unsent_activities::save_unsent_activities_to_file() {
  {
    std::lock_guard lock(mutex_);
    for (Entry& entry : activities_) {
      if (!entry.in_file && is_outstanding(entry.start)) entry.in_file = append_locked(bytes_of(entry)).has_value();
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
      if (is_outstanding(entry.start)) outstanding.push_back(decoded(entry));
    }
  }
  // Outside the lock: a full queue waits for the control stream's sending task.
  for (auto& activity : outstanding) ports_.act_stream_writes.put(std::move(activity));
  ports_.log.Debug("Outstanding activities sent");
}

std::vector<QARTA::Window_info> Unsent_activities::activities() const {
  std::lock_guard lock(mutex_);
  std::vector<QARTA::Window_info> copy;
  for (const Entry& entry : activities_) copy.push_back(decoded(entry));
  return copy;
}

std::vector<QARTA::Window_info> Unsent_activities::activities_between(std::int64_t after,
                                                                      std::int64_t through) const {
  std::vector<const Entry*> chosen;
  std::lock_guard lock(mutex_);
  for (const Entry& entry : activities_) {
    if (entry.start > after && entry.start <= through) chosen.push_back(&entry);
  }
  std::stable_sort(chosen.begin(), chosen.end(), [](const Entry* a, const Entry* b) { return a->start < b->start; });
  std::vector<QARTA::Window_info> found;
  found.reserve(chosen.size());
  for (const Entry* entry : chosen) found.push_back(decoded(*entry));
  return found;
}

}  // namespace trellivo
