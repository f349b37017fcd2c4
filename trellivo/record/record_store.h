#pragma once
// Where the local record keeps what it is handed: the SQLite database, or a test's stand-in.
// The writer thread alone calls the writing operations; the reading ones may be called from any
// thread at the same time.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/logger.h"
#include "dayview/day_record.h"

namespace trellivo::record {

class Record_store {
 public:
  virtual ~Record_store() = default;

  // Adds an activity after the ones kept before, unless one with the same start and the same
  // bytes is kept already (the unsent store hands the same activity again at each start).
  virtual std::expected<void, Error> keep(const dayview::Day_activity& activity) = 0;
  // The server has the first waiting activity that started at `watermark` and every one that
  // finished before it: they are waiting no more. Nothing changes when none matches.
  virtual std::expected<void, Error> confirm(std::int64_t watermark) = 0;
  // The control stream wrote this Event to the server: the waiting activity kept as it is sent.
  virtual std::expected<void, Error> mark_written(const TRVX::Event& sent) = 0;
  virtual std::expected<void, Error> note_gap(const dayview::Day_gap& gap) = 0;
  // Deletes the activities and gaps that ended before `cutoff_s`.
  virtual std::expected<void, Error> forget_before(std::int64_t cutoff_s) = 0;

  // The activities (in the order they finished) and gaps (by start) that overlap [start_s, end_s).
  virtual std::expected<dayview::Day_record, Error> read_day(std::int64_t start_s, std::int64_t end_s) const = 0;
  virtual std::expected<std::size_t, Error> waiting() const = 0;
};

struct Record_place {
  std::string data_path;  // the data folder, with a trailing separator
  std::function<std::int64_t()> now;  // whole seconds since 1970-01-01 00:00 UTC: names a set-aside file
  Logger& log;
};

inline constexpr std::string_view record_file_name = "record.sqlite";

// Opens (creating when missing) the database in the data folder. A file that is not a database
// or fails its integrity check is set aside under a fresh name and a new one started. None, with
// the reason logged, when the record cannot be kept at all: the tracker goes on without it.
std::unique_ptr<Record_store> open_record_store(const Record_place& place);

}  // namespace trellivo::record
