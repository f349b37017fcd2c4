#pragma once
// The outstanding activities: those finished but not yet written to the server. They are kept
// in memory and, from the moment each becomes outstanding, in "activities.bin" (Window_info
// records back to back), so that no way out of the process loses one.
#include <atomic>
#include <cstdint>
#include <memory>
#include <expected>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/logger.h"
#include "trellivo/tracking/durable_files.h"
#include "wire/QARTA/window_info.h"

namespace trellivo {

struct Unsent_activities_ports {
  std::string data_path;  // the data folder, with a trailing separator
  // The session's Last_act_update_tstp, the server's newest activity start. It does not decide
  // what is kept or sent (a clock set back starts activities below it): see confirm().
  std::atomic<std::int64_t>& watermark;
  std::function<std::int64_t()> now;  // whole seconds since 1970-01-01 00:00 UTC
  Logger& log;
  Durable_files& files = system_files();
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

  // Start-up: removes temporary files left by an interrupted rewrite, then loads the file's
  // records into `activities`, each once, in file order (the order they finished). Only an
  // incomplete last record with nothing after it is dropped quietly. Any other damage is logged
  // with its offset in the file; the file is copied aside under a fresh name and what decodes,
  // before and after the damage, is kept. The file is rewritten to hold each whole record once,
  // and never before a damaged original is safely aside. Only failing to open or read the file is
  // an error.
  std::expected<void, Error> get_activities_from_unsent_file();

  // An activity that could not be written to the server (write failure, or offline): it joins
  // `activities` and is in the file before this returns, unless the disk refuses it. An activity
  // that add_activity_to_unsent_file already wrote is only listed, not written again.
  void add_outstanding_activity(QARTA::Window_info activity);

  // Writes one activity to the file and through to the disk (write-ahead: the file keeps it while
  // it is outstanding, though it is not listed in `activities`). A failed write leaves no part of
  // the record behind.
  std::expected<void, Error> add_activity_to_unsent_file(const QARTA::Window_info& activity);

  // The stop path: writes the outstanding entries that the file does not hold yet.
  void save_unsent_activities_to_file();

  std::vector<QARTA::Window_info> activities() const;

  // The kept activities numbered after `after`, in the order they finished, each with its number
  // in Id: what the control stream sends next. The numbers belong to this process (the file keeps
  // the records as they were given, Id 0), rising in the order the activities finished.
  std::vector<QARTA::Window_info> unsent_after(std::uint64_t after) const;

  // The server reported `watermark`, its newest activity start, moved since the saved session's:
  // it stored the first kept activity that started at that second and, since the stream delivers
  // in order, every one kept before it. Those are no longer sent. With `durable` (the session file
  // now holds this watermark) the file forgets them too; otherwise it keeps them, so that a later
  // start, which compares with the older saved watermark, still finds the same first match.
  void confirm(std::int64_t watermark, bool durable);

 private:
  // Each activity is kept as its encoded record, as the file holds it: compact for many
  // thousands of them, and written and compared without encoding again.
  struct Entry {
    std::size_t offset;  // into encoded_
    std::size_t size;
    std::int64_t start;  // the activity's Timestamp
    bool in_file;        // true only while "activities.bin" holds it
    bool listed;         // in `activities`; false for one only written ahead
    std::uint64_t number = 0;  // rises in the order the activities finished
    bool confirmed = false;    // the server has it; kept in the file until that is durable
  };
  struct Scan;

  bool is_outstanding(std::int64_t start) const;
  std::span<const std::uint8_t> bytes_of(const Entry& entry) const;
  QARTA::Window_info decoded(const Entry& entry) const;
  Scan scan(std::span<const std::uint8_t> content) const;
  Entry& entry_for_locked(std::span<const std::uint8_t> record, std::int64_t start);
  std::expected<void, Error> open_append_locked();
  void close_append_locked();
  std::expected<void, Error> append_locked(Entry& entry);
  std::expected<void, Error> write_out_locked();
  void keep_loaded_locked(std::vector<std::uint8_t> content, std::vector<Entry> loaded);
  std::expected<std::string, Error> set_aside_locked();
  std::expected<void, Error> rewrite_file_locked();
  void remove_stale_temporaries();

  Unsent_activities_ports ports_;
  Durable_files& files_;
  std::string path_;
  // One lock for the list and the file: both change together.
  mutable std::mutex mutex_;
  std::vector<Entry> activities_;
  std::vector<std::uint8_t> encoded_;
  std::uint64_t last_number_ = 0;
  std::unique_ptr<Open_file> unsent_activity_file_;
  // The file ends with a complete record, so appends may follow; otherwise the next write
  // rewrites it whole.
  bool appendable_ = true;
  // The file holds damaged records that are not yet safely copied aside.
  bool aside_needed_ = false;
  // A created file's name is not durable until its folder is synced.
  bool folder_unsynced_ = false;
};

}  // namespace trellivo
