#pragma once
// A day's stored events as one self-contained HTML page: a lane per application, bars coloured
// by category, the hover text of each bar, and the totals per application.
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "base/logger.h"
#include "quic/error.h"
#include "wire/TRVX/event.h"

namespace trellivo::server {

using quic::Result;

// At `at` (seconds since 1970 UTC) the local clock showed `clock_s` seconds past midnight.
struct Hour_mark {
  std::int64_t at = 0;
  std::int64_t clock_s = 0;
};

// One local calendar day: [start_s, end_s) in seconds since 1970 UTC, and where each of its
// local hours begins (23 or 25 of them on the days the clock changes).
struct Timeline_day {
  std::string date;  // YYYY-MM-DD
  std::int64_t start_s = 0;
  std::int64_t end_s = 0;
  std::vector<Hour_mark> hours;
};

// The local day named YYYY-MM-DD (a real calendar date), or an error saying what is wrong.
Result<Timeline_day> local_day(const std::string& date);
// The local day that holds the moment `now_s`.
Timeline_day local_day_of(std::int64_t now_s);

// The page for `day`: events are clipped to the day; those outside it are left out.
std::string render_timeline(const std::vector<TRVX::Event>& events, const Timeline_day& day);

// `timeline [--day YYYY-MM-DD] [--out FILE]`: renders the day from the store in `data_dir`,
// writes the page whole (a new file renamed over), prints its path; the exit status.
int timeline_command(const std::string& data_dir, const std::map<std::string, std::string>& options, Logger& log,
                     std::ostream& out);

}  // namespace trellivo::server
