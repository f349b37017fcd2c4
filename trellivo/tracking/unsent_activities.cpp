#include "trellivo/tracking/unsent_activities.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>
#include <span>
#include <string_view>

#include "trellivo/tracking/set_aside_name.h"

namespace trellivo {

namespace {

constexpr std::string_view file_name = "activities.bin";
// Temporary files of a rewrite are named "activities.bin.new-<random>"; older versions used
// "activities.bin.new" itself.
constexpr std::string_view temporary_suffix = ".new";

std::string random_token() {
  static std::mutex mutex;
  static std::mt19937_64 generator{std::random_device{}()};
  std::lock_guard lock(mutex);
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
  return text;
}

// A record worth keeping when found past damage: a piece of a damaged record also decodes, but
// lacks the start time (the first field) or the owner that every finished activity carries.
bool looks_like_activity(const QARTA::Window_info& activity) { return activity.Timestamp != 0 && activity.Owner; }

// The first offset after `from` at which a whole activity decodes.
std::optional<std::size_t> next_record(std::span<const std::uint8_t> content, std::size_t from) {
  for (std::size_t at = from + 1; at < content.size(); ++at) {
    QARTA::Window_info activity;
    if (activity.Unmarshal(content.subspan(at)) && looks_like_activity(activity)) return at;
  }
  return std::nullopt;
}

// The decoder's text with the offset counted from the start of the file.
std::string damage_text(const wire::Error& error, std::size_t record_start) {
  const auto at = static_cast<std::int64_t>(record_start) + error.offset();
  switch (error.kind()) {
    case wire::ErrorKind::ColferError:
      return wire::Error::colfer_error(error.group(), at).message();
    case wire::ErrorKind::ColferTail:
      return wire::Error::colfer_tail(error.group(), at).message();
    case wire::ErrorKind::ColferMax:
    case wire::ErrorKind::EndOfData:
      break;
  }
  return error.message() + " in the record at byte " + std::to_string(record_start);
}

}  // namespace

struct Unsent_activities::Scan {
  std::vector<Entry> records;  // the outstanding ones
  std::optional<std::string> damage;
  bool cut_off = false;  // an incomplete last record with nothing after it
};

Unsent_activities::Unsent_activities(Unsent_activities_ports ports)
    : ports_(std::move(ports)), files_(ports_.files), path_(ports_.data_path) {
  path_.append(file_name);
}

Unsent_activities::~Unsent_activities() = default;

bool Unsent_activities::is_outstanding(std::int64_t start) const { return start > ports_.watermark.load(); }

std::span<const std::uint8_t> Unsent_activities::bytes_of(const Entry& entry) const {
  return std::span(encoded_).subspan(entry.offset, entry.size);
}

QARTA::Window_info Unsent_activities::decoded(const Entry& entry) const {
  QARTA::Window_info activity;
  (void)activity.Unmarshal(bytes_of(entry));  // checked when it was loaded or encoded
  return activity;
}

void Unsent_activities::close_append_locked() { unsent_activity_file_.reset(); }

std::expected<void, Error> Unsent_activities::open_append_locked() {
  close_append_locked();
  auto opened = files_.open_append(path_);
  if (!opened) {
    ports_.log.Error("Failed to open or create binary file: ", path_, ", error: ", opened.error());
    return std::unexpected(opened.error());
  }
  if (opened->created) folder_unsynced_ = true;
  if (folder_unsynced_) {
    if (auto synced = files_.sync_folder(ports_.data_path); !synced) {
      ports_.log.Error("Failed to open or create binary file: ", path_, ", error: ", synced.error());
      return std::unexpected(synced.error());
    }
    folder_unsynced_ = false;
  }
  unsent_activity_file_ = std::move(opened->file);
  return {};
}

std::expected<void, Error> Unsent_activities::get_or_create_unsent_activity_file() {
  std::lock_guard lock(mutex_);
  return open_append_locked();
}

// One record behind the last complete one. A write that fails part-way is cut back off, so the
// next attempt starts where this one did.
std::expected<void, Error> Unsent_activities::append_locked(Entry& entry) {
  if (auto opened = open_append_locked(); !opened) {
    ports_.log.Error("Failed to get or create binary file, error: ", opened.error());
    return opened;
  }
  Open_file& file = *unsent_activity_file_;
  const auto length = file.size();
  std::expected<void, Error> written = length ? file.write(bytes_of(entry)) : std::unexpected(length.error());
  if (written) written = file.sync();
  if (written) {
    entry.in_file = true;
    return {};
  }
  ports_.log.Error("Failed to write activity to file, error: ", written.error());
  if (length) {
    auto cut = file.truncate(*length);
    if (cut) cut = file.sync();
    if (!cut) {
      ports_.log.Error("Failed to cut binary file back: ", path_, ", error: ", cut.error());
      appendable_ = false;
    }
  }
  close_append_locked();
  return written;
}

// Every entry that the file does not hold yet: appended, or the file rewritten whole when it
// cannot take appends. An entry stays in the file, even once written to the stream, until a
// reconnection confirms it for good: a write does not mean that the server stored it (a connection
// that died silently is noticed only at its idle limit).
std::expected<void, Error> Unsent_activities::write_out_locked() {
  const auto missing = [&] { return std::ranges::any_of(activities_, [](const Entry& e) { return !e.in_file; }); };
  if (!missing()) return {};
  if (!appendable_) return rewrite_file_locked();
  for (Entry& entry : activities_) {
    if (entry.in_file) continue;
    // The disk refused one: the rest wait for the next write.
    if (auto appended = append_locked(entry); !appended) return appended;
  }
  return {};
}

Unsent_activities::Entry& Unsent_activities::entry_for_locked(std::span<const std::uint8_t> record,
                                                              std::int64_t start) {
  for (Entry& entry : activities_) {
    if (entry.start == start && std::ranges::equal(bytes_of(entry), record)) return entry;
  }
  activities_.push_back(Entry{encoded_.size(), record.size(), start, false, false, ++last_number_});
  encoded_.insert(encoded_.end(), record.begin(), record.end());
  return activities_.back();
}

std::expected<void, Error> Unsent_activities::add_activity_to_unsent_file(const QARTA::Window_info& activity) {
  const auto encoded = activity.MarshalBinary();
  if (!encoded) {
    ports_.log.Error("Failed to marshal activity, error: ", encoded.error());
    return std::unexpected(Error(encoded.error().message()));
  }
  std::lock_guard lock(mutex_);
  Entry& entry = entry_for_locked(*encoded, activity.Timestamp);
  if (entry.in_file) return {};
  // Write-aheads the disk refused before go first, now that it may take them.
  return write_out_locked();
}

void Unsent_activities::add_outstanding_activity(QARTA::Window_info activity) {
  const auto encoded = activity.MarshalBinary();
  if (!encoded) {
    ports_.log.Error("Failed to marshal activity, error: ", encoded.error());
    return;
  }
  std::lock_guard lock(mutex_);
  entry_for_locked(*encoded, activity.Timestamp).listed = true;
  (void)write_out_locked();
}

Unsent_activities::Scan Unsent_activities::scan(std::span<const std::uint8_t> content) const {
  Scan found;
  // Room for records of typical size up front; pages that stay unused cost nothing.
  found.records.reserve(content.size() / 64);
  std::size_t offset = 0;
  while (offset < content.size()) {
    QARTA::Window_info activity;
    const auto used = activity.Unmarshal(content.subspan(offset));
    if (used) {
      found.records.push_back(Entry{offset, *used, activity.Timestamp, true, true});
      offset += *used;
      continue;
    }
    // A length byte damaged in the middle also reads as data that ends too soon: only a record
    // with no whole record after it is a cut-off tail.
    const auto next = next_record(content, offset);
    if (!next && used.error().is_end_of_data()) {
      found.cut_off = true;
      break;
    }
    if (!found.damage) found.damage = damage_text(used.error(), offset);
    if (!next) break;
    offset = *next;
  }
  return found;
}

std::expected<void, Error> Unsent_activities::get_activities_from_unsent_file() {
  Logger& log = ports_.log;
  log.Debug("Fetching unsent activities saved to file");
  remove_stale_temporaries();
  auto content = files_.read(path_);
  if (!content) {
    const Read_failure& failure = content.error();
    if (failure.opened) {
      log.Error("Failed to read from binary file: ", path_, ", error: ", failure.error);
    } else {
      log.Error("Failed to open binary file: ", path_, ", error: ", failure.error);
    }
    return std::unexpected(failure.error);
  }

  Scan found = scan(*content);
  std::lock_guard lock(mutex_);
  if (found.damage) {
    if (const auto aside = set_aside_locked()) {
      log.Error("Failed to unmarshal activity, error: ", *found.damage, " of ", path_, ", set aside as ", *aside);
    } else {
      log.Error("Failed to unmarshal activity, error: ", *found.damage, " of ", path_);
      log.Error("Failed to set damaged binary file aside: ", path_, ", error: ", aside.error());
      aside_needed_ = true;
    }
  }
  keep_loaded_locked(std::move(*content), std::move(found.records));
  log.Debug("Successfully read ", static_cast<std::int64_t>(activities_.size()),
            " unsent activities from binary file: ", path_);
  return {};
}

// Keeps each outstanding record once. The same record can stand several times in a file that
// older versions appended to at every stop.
void Unsent_activities::keep_loaded_locked(std::vector<std::uint8_t> content, std::vector<Entry> loaded) {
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

  for (Entry& e : loaded) e.number = ++last_number_;
  std::size_t kept_bytes = 0;
  for (const Entry& e : loaded) kept_bytes += e.size;
  if (kept_bytes == content.size()) {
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
    activities_.push_back(Entry{encoded_.size(), e.size, e.start, true, true, e.number});
    encoded_.insert(encoded_.end(), record.begin(), record.end());
  }
  appendable_ = false;
  // A damaged original that could not be set aside stays as it is until that succeeds.
  if (!aside_needed_) (void)rewrite_file_locked();
}

// A copy under a name no other file has, durable before it counts: the original stays in place
// until a rewrite replaces it.
std::expected<std::string, Error> Unsent_activities::set_aside_locked() {
  auto original = files_.read(path_);
  if (!original) return std::unexpected(original.error().error);
  const std::string base = set_aside_name(path_, ports_.now());
  for (int n = 1; n <= 100; ++n) {
    const std::string aside = n == 1 ? base : base + "-" + std::to_string(n);
    auto created = files_.create_new(aside);
    if (!created) return std::unexpected(created.error());
    if (!*created) continue;  // taken
    auto file = std::move(*created);
    auto written = file->write(*original);
    if (written) written = file->sync();
    file.reset();
    if (written) written = files_.sync_folder(ports_.data_path);
    if (!written) {
      (void)files_.remove(aside);
      return std::unexpected(written.error());
    }
    return aside;
  }
  return std::unexpected(Error("every name for the damaged file is taken: " + base));
}

// Written beside the file under a name of its own and renamed over it: a crash leaves either the
// old file or the new one, and the folder is synced so that the rename itself survives.
std::expected<void, Error> Unsent_activities::rewrite_file_locked() {
  const auto failed = [&](const Error& error) -> std::expected<void, Error> {
    ports_.log.Error("Failed to rewrite binary file: ", path_, ", error: ", error);
    return std::unexpected(error);
  };
  close_append_locked();
  if (aside_needed_) {
    const auto aside = set_aside_locked();
    if (!aside) {
      ports_.log.Error("Failed to set damaged binary file aside: ", path_, ", error: ", aside.error());
      return failed(aside.error());
    }
    ports_.log.Info("Damaged binary file set aside as ", *aside);
    aside_needed_ = false;
  }

  std::vector<std::uint8_t> kept;
  for (const Entry& entry : activities_) {
    kept.insert(kept.end(), bytes_of(entry).begin(), bytes_of(entry).end());
  }
  std::string next;
  std::unique_ptr<Open_file> file;
  while (!file) {
    next = path_ + std::string(temporary_suffix) + "-" + random_token();
    auto created = files_.create_new(next);
    if (!created) return failed(created.error());
    file = std::move(*created);
  }
  auto written = file->write(kept);
  if (written) written = file->sync();
  file.reset();
  if (written) written = files_.replace(next, path_);
  if (!written) {
    (void)files_.remove(next);
    return failed(written.error());
  }
  for (Entry& entry : activities_) entry.in_file = true;
  appendable_ = true;
  if (auto synced = files_.sync_folder(ports_.data_path); !synced) return failed(synced.error());
  return {};
}

// Left by a rewrite that was interrupted; the instance lock keeps any other process from
// rewriting at the same time.
void Unsent_activities::remove_stale_temporaries() {
  const auto names = files_.list(ports_.data_path);
  if (!names) return;
  const std::string prefix = std::string(file_name) + std::string(temporary_suffix);
  for (const std::string& name : *names) {
    if (!name.starts_with(prefix)) continue;
    if (auto removed = files_.remove(ports_.data_path + name); !removed) {
      ports_.log.Error("Failed to remove temporary file: ", removed.error());
    }
  }
}

void Unsent_activities::save_unsent_activities_to_file() {
  {
    std::lock_guard lock(mutex_);
    (void)write_out_locked();
  }
  ports_.log.Debug("Outstanding activities saved to file");
}

std::vector<QARTA::Window_info> Unsent_activities::activities() const {
  std::lock_guard lock(mutex_);
  std::vector<QARTA::Window_info> copy;
  for (const Entry& entry : activities_) {
    if (entry.listed) copy.push_back(decoded(entry));
  }
  return copy;
}

std::vector<QARTA::Window_info> Unsent_activities::unsent_after(std::uint64_t after) const {
  std::lock_guard lock(mutex_);
  // The list is in number order.
  auto first = std::ranges::upper_bound(activities_, after, {}, &Entry::number);
  std::vector<QARTA::Window_info> found;
  for (; first != activities_.end(); ++first) {
    if (first->confirmed) continue;
    found.push_back(decoded(*first));
    found.back().Id = first->number;
  }
  return found;
}

void Unsent_activities::confirm(std::int64_t watermark, bool durable) {
  std::lock_guard lock(mutex_);
  const auto match = std::ranges::find_if(activities_, [&](const Entry& e) { return e.start == watermark; });
  if (match == activities_.end()) return;
  const auto through = match + 1;
  for (auto e = activities_.begin(); e != through; ++e) e->confirmed = true;
  ports_.log.Debug("Activities confirmed by the server: ", static_cast<std::int64_t>(through - activities_.begin()));
  if (!durable) return;
  activities_.erase(activities_.begin(), through);
  // Until the rewrite succeeds the file still holds them: the next write rewrites it whole.
  appendable_ = false;
  (void)rewrite_file_locked();
}

}  // namespace trellivo
