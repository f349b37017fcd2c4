#pragma once
// Local calendar days: where a day begins and ends in seconds since 1970 UTC, and where each of
// its local hours begins, so that a day of 23 or 25 hours is drawn as the clock showed it.
#include <cstdint>
#include <ctime>
#include <expected>
#include <string>
#include <vector>

namespace trellivo::dayview {

// At `at` (seconds since 1970 UTC) the local clock showed `clock_s` seconds past midnight.
struct Hour_mark {
  std::int64_t at = 0;
  std::int64_t clock_s = 0;
};

// One local calendar day: [start_s, end_s) in seconds since 1970 UTC, and where each of its
// local hours begins (23 or 25 of them on the days the clock changes), then its end.
struct Timeline_day {
  std::string date;  // YYYY-MM-DD
  std::int64_t start_s = 0;
  std::int64_t end_s = 0;
  std::vector<Hour_mark> hours;
};

// Why a text names no local day.
enum class Date_refusal { malformed, no_such_date };

struct Date_error {
  Date_refusal refusal;
  std::string message;
};

// The local day named YYYY-MM-DD (a real calendar date from 1970 on), or what is wrong with it.
std::expected<Timeline_day, Date_error> local_day(const std::string& date);
// The local day that holds the moment `now_s`.
Timeline_day local_day_of(std::int64_t now_s);

// The local clock's fields at `t` (the platform's thread-safe conversion; in local_time_*.cpp).
std::tm local_time(std::time_t t);

// The local clock at `t` within the day, as seconds past its midnight (24:00:00 at its end).
std::int64_t clock_at(const Timeline_day& day, std::int64_t t);

}  // namespace trellivo::dayview
