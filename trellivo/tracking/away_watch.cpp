/*
 * Parses the away limit, opens the idle-time source and runs the per-poll watch that pauses
 * tracking. before_sample first compares this poll's wall and steady times with the previous
 * poll's, and ends the activity in progress at the earlier poll when they are too far apart. It
 * then reads the idle time and switches between present and away, calling the tracker's break_off
 * when an absence starts and the untracked callback when one ends. last_poll_, away_, away_since_
 * and watched_until_ carry state from poll to poll, so calls must come from one task, in order.
 */
#include "trellivo/tracking/away_watch.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace trellivo {

namespace {

using std::chrono::duration_cast;
using std::chrono::floor;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A week: a larger limit is no away detection at all, and is more likely a typing error.
constexpr seconds largest_away_limit = std::chrono::weeks(1);

// Floors rather than truncates: -1500 ms gives -2 s, 1999 ms gives 1 s.
std::int64_t whole_seconds(milliseconds since_epoch) { return floor<seconds>(since_epoch).count(); }

}  // namespace

seconds away_limit_from_env(std::string_view text, Logger& log) {
  if (text.empty()) return default_away_limit;
  std::int64_t value = -1;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars takes no sign, space or suffix: "300" gives 300 s, while "300 ", "5m", "-1" or
  // "604801" log and give the five-minute default.
  if (failure != std::errc{} || end != text.data() + text.size() || value < 0 || value > largest_away_limit.count()) {
    log.Error(away_seconds_variable, " is not a number of seconds from 0 to ", largest_away_limit.count(), ": \"", text,
              "\"; away after ", default_away_limit.count(), " s");
    return default_away_limit;
  }
  if (value == 0) log.Info("Away detection is off: ", away_seconds_variable, " is 0");
  return seconds(value);
}

std::unique_ptr<Idle_time> open_idle_time(
    seconds away_limit, const std::function<std::expected<std::unique_ptr<Idle_time>, Error>()>& make, Logger& log) {
  // With detection off, make is never called, so no idle source is opened.
  if (away_limit == seconds(0)) return nullptr;
  auto made = make();
  if (!made) {
    log.Info("Away detection is off: ", made.error());
    return nullptr;
  }
  log.Info("Away after ", away_limit.count(), " s without input (", (*made)->source(), ")");
  return std::move(*made);
}

std::string utc_time_text(milliseconds since_epoch) {
  // Flooring to whole days keeps dates before 1970 right and the time of day between 0 and
  // 23:59:59; e.g. 1500 ms gives "1970-01-01 00:00:01 UTC".
  const auto day = floor<std::chrono::days>(since_epoch);
  const std::chrono::year_month_day date{std::chrono::sys_days(day)};
  const std::chrono::hh_mm_ss time{floor<seconds>(since_epoch - day)};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02ld:%02ld:%02ld UTC", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                static_cast<long>(time.seconds().count()));
  return text;
}

Away_watch::Away_watch(Away_watch_ports ports) : ports_(std::move(ports)) {
  // With no limit the reader is dropped, so read_idle never reports and the watch never goes away.
  if (ports_.away_limit == seconds(0)) ports_.read_idle = {};
}

bool Away_watch::before_sample() {
  const milliseconds wall = ports_.wall_now();
  const milliseconds steady = ports_.steady_now();
  // The gap check runs first, so an activity cut off by a sleep ends at the earlier poll before
  // any away decision.
  check_gap(wall, steady);

  const auto reading = read_idle();
  // Without a reading nobody can say the user left: tracking goes on.
  if (reading && reading->display_required) watched_until_ = wall;
  // A missing reading or a display kept on never counts as away.
  const bool away_now = reading && !reading->display_required && reading->since_input >= ports_.away_limit;
  if (away_now && !away_) {
    away_ = true;
    // Someone watching a video gives no input, yet is there until the display may go off.
    away_since_ = std::max(wall - reading->since_input, watched_until_);
    ports_.log.Info("Away: no input since ", utc_time_text(away_since_), "; tracking pauses");
    ports_.tracker.break_off(whole_seconds(away_since_));
  } else if (!away_now && away_) {
    away_ = false;
    ports_.log.Info("Back at ", utc_time_text(wall), " after no input since ", utc_time_text(away_since_),
                    "; tracking starts again");
    // The whole absence, from its start to this poll, is told once, on return.
    tell_untracked(away_since_, wall);
  }
  return !away_;
}

void Away_watch::check_gap(milliseconds wall, milliseconds steady) {
  const std::optional<Poll_time> last = last_poll_;
  // Recorded before any return, so each poll is measured from the one just before it.
  last_poll_ = Poll_time{wall, steady};
  if (!last) return;
  const milliseconds wall_step = wall - last->wall;
  const milliseconds steady_step = steady - last->steady;
  // A gap is a wall step that is negative or above 30 s, or a steady step above 30 s: a 10-minute
  // sleep moves both clocks by 600 s, while a wall clock set forward an hour moves only the wall
  // step.
  if (wall_step >= milliseconds(0) && wall_step <= poll_gap_limit && steady_step <= poll_gap_limit) return;
  ports_.log.Info("No poll between ", utc_time_text(last->wall), " and ", utc_time_text(wall), " (",
                  duration_cast<seconds>(steady_step).count(),
                  " s on the steady clock): the activity in progress ends at the earlier poll");
  ports_.tracker.break_off(whole_seconds(last->wall));
  // While away, the stretch is already open and is told on return, so a sleep during it is not
  // told twice.
  if (!away_) tell_untracked(last->wall, wall);
}

void Away_watch::tell_untracked(milliseconds start, milliseconds end) const {
  // A clock stepped back leaves no stretch to tell.
  if (ports_.untracked && end > start) ports_.untracked(whole_seconds(start), whole_seconds(end));
}

std::optional<Idle_reading> Away_watch::read_idle() {
  if (!ports_.read_idle) return std::nullopt;
  auto reading = ports_.read_idle();
  if (!reading) {
    // Only the first failure of a run is logged, and then the first success after it, so a broken
    // source logs once rather than at each poll.
    if (!read_failed_) ports_.log.Error("Failed to read the idle time, the user counts as present: ", reading.error());
    read_failed_ = true;
    return std::nullopt;
  }
  if (read_failed_) ports_.log.Info("The idle time reads again");
  read_failed_ = false;
  return *reading;
}

}  // namespace trellivo
