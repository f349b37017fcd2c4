/*
 * Builds a local calendar day from a YYYY-MM-DD text with the C library's mktime and the
 * platform's local_time, listing where each local hour begins so that a day with a clock change
 * keeps 23 or 25 hours. local_day checks the text's shape, then the calendar, then asks mktime for
 * this midnight and the next; clock_at maps a moment back to the clock through those marks, and
 * local_day_of names the day holding a moment.
 */
#include "dayview/local_day.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace trellivo::dayview {
namespace {

// 2024 and 2000 are leap years; 1900 is not.
bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must be 1 to 12; local_day checks that before calling.
  return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

std::int64_t local_midnight(int year, int month, int day) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  // tm_isdst = -1 lets mktime decide whether summer time applies at that midnight.
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

}  // namespace

std::expected<Timeline_day, Date_error> local_day(const std::string& date) {
  auto digits = [&](std::size_t from, std::size_t count) -> std::optional<int> {
    // from_chars would take a sign: "2026--3-10" is not a month of -3.
    if (date[from] < '0' || date[from] > '9') return std::nullopt;
    int v = 0;
    auto [end, ec] = std::from_chars(date.data() + from, date.data() + from + count, v);
    if (ec != std::errc() || end != date.data() + from + count) return std::nullopt;
    return v;
  };
  // Example: "2026-02-30" passes the shape and the digits, then fails days_in_month (28) and is
  // refused as no_such_date.
  const bool shaped = date.size() == 10 && date[4] == '-' && date[7] == '-' &&
                      std::all_of(date.begin(), date.end(), [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
  const auto year = shaped ? digits(0, 4) : std::nullopt;
  const auto month = shaped ? digits(5, 2) : std::nullopt;
  const auto mday = shaped ? digits(8, 2) : std::nullopt;
  if (!year || !month || !mday) return std::unexpected(Date_error{Date_refusal::malformed, "want YYYY-MM-DD: " + date});
  if (*year < 1970 || *month < 1 || *month > 12 || *mday < 1 || *mday > days_in_month(*year, *month)) {
    return std::unexpected(Date_error{Date_refusal::no_such_date, "no such date: " + date});
  }
  Timeline_day day;
  day.date = date;
  day.start_s = local_midnight(*year, *month, *mday);
  // mktime normalises the day after the month's last.
  day.end_s = local_midnight(*year, *month, *mday + 1);
  // mktime returns -1 when it cannot represent the time.
  if (day.start_s < 0 || day.end_s <= day.start_s) {
    return std::unexpected(Date_error{Date_refusal::no_such_date, "no such local day: " + date});
  }
  // Stepping by real hours from midnight gives 23 or 25 marks on the days the clock changes.
  for (std::int64_t t = day.start_s; t < day.end_s; t += 3600) {
    const std::tm tm = local_time(static_cast<std::time_t>(t));
    day.hours.push_back({t, tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec});
  }
  // The end mark reads 24:00:00, so clock_at at end_s gives 86400 even on a 23- or 25-hour day.
  day.hours.push_back({day.end_s, 24 * 3600});
  return day;
}

Timeline_day local_day_of(std::int64_t now_s) {
  const std::tm tm = local_time(static_cast<std::time_t>(now_s));
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  auto day = local_day(buf);
  // If local_day refuses the formatted date, the result is a one-second day at now_s with no hour
  // marks.
  return day ? *day : Timeline_day{buf, now_s, now_s + 1, {}};
}

std::int64_t clock_at(const Timeline_day& day, std::int64_t t) {
  // Takes the last mark at or before t and adds the seconds since it. Example: 25 minutes after
  // the mark reading 14:00 gives 50400 + 1500 = 51900, 14:25.
  auto it = std::upper_bound(day.hours.begin(), day.hours.end(), t,
                             [](std::int64_t v, const Hour_mark& m) { return v < m.at; });
  if (it == day.hours.begin()) return t - day.start_s;
  --it;
  return it->clock_s + (t - it->at);
}

}  // namespace trellivo::dayview
