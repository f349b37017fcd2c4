#pragma once
// The outstanding activities: those finished but not yet written to the server. They are kept
// in memory and, from the moment each becomes outstanding, in "activities.bin" (Window_info
// records back to back), so that no way out of the process loses one.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "trellivo/shell/bounded_queue.h"
#include "trellivo/shell/error.h"
#include "trellivo/shell/logger.h"
#include "wire/QARTA/window_info.h"

namespace trellivo {

struct Unsent_activities_ports {
  std::string data_path;  // the data folder, with a trailing separator
  // The session's Last_act_update_tstp: an activity is outstanding when it started after it.
  std::atomic<std::int64_t>& watermark;
  Bounded_queue<QARTA::Window_info>& act_stream_writes;
  std::function<std::int64_t()> now;  // whole seconds since 1970-01-01 00:00 UTC
  Logger& log;
};

class Unsent_activities {
 public:
  explicit Unsent_activities(Unsent_activities_ports ports);
  ~Unsent_activities();
  Unsent_activities(const Unsent_activities&) = delete;
  Unsent_activities& operator=(const Unsent_activities&) = delete;

  const std::string& file_path() const { return path_; }

  // Opens the file for appending, creating it when missing.
  std::expected<void, Error> get_or_create_unsent_activity_file();

  // Start-up: loads the file's records into `activities`. An incomplete last record is ignored;
  // from a damaged record on, the file is moved aside and what decoded before it is kept. The file
  // is then rewritten to hold only the outstanding records, each once. Only failing to open or
  // read the file is an error.
  std::expected<void, Error> get_activities_from_unsent_file();

  // An activity that could not be written to the server (write failure, or offline): it joins
  // `activities` and is appended to the file at once.
  void add_outstanding_activity(QARTA::Window_info activity);

  // Appends one record to the file and writes it through to the disk.
  std::expected<void, Error> add_activity_to_unsent_file(const QARTA::Window_info& activity);

  // The stop path: appends the outstanding entries that the file does not hold yet.
  void save_unsent_activities_to_file();

  // After each successful connection: queues every outstanding entry again.
  void send_outstanding_activities();

  std::vector<QARTA::Window_info> activities() const;

  // The kept activities that started after `after` and no later than `through`, oldest first:
  // what the control stream sends, in order, before the activity that starts at `through`.
  std::vector<QARTA::Window_info> activities_between(std::int64_t after, std::int64_t through) const;

 private:
  // Each activity is kept as its encoded record, as the file holds it: compact for many
  // thousands of them, and written and compared without encoding again.
  struct Entry {
    std::size_t offset;  // into encoded_
    std::size_t size;
    std::int64_t start;  // the activity's Timestamp
    bool in_file;
  };

  bool is_outstanding(std::int64_t start) const;
  std::span<const std::uint8_t> bytes_of(const Entry& entry) const;
  QARTA::Window_info decoded(const Entry& entry) const;
  std::expected<void, Error> open_append_locked();
  std::expected<void, Error> append_locked(std::span<const std::uint8_t> record);
  void close_append_locked();
  void keep_loaded_locked(std::vector<std::uint8_t> content, std::vector<Entry> loaded, bool rewrite);
  void set_damaged_file_aside();
  void rewrite_file_locked();

  Unsent_activities_ports ports_;
  std::string path_;
  // One lock for the list and the file: both change together.
  mutable std::mutex mutex_;
  std::vector<Entry> activities_;
  std::vector<std::uint8_t> encoded_;
  std::FILE* unsent_activity_file_ = nullptr;
};

}  // namespace trellivo
