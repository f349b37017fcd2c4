#pragma once
// Runs before each poll's sample: ends the activity in progress when the user has gone away
// (no input for the away limit) or when the polls were interrupted (the machine slept, the
// process was stopped, the wall clock stepped), and keeps the probe from running while away.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/logger.h"
#include "trellivo/platform/idle_time.h"
#include "trellivo/tracking/tracker.h"

namespace trellivo {

inline constexpr std::string_view away_seconds_variable = "TRELLIVO_AWAY_SECONDS";
inline constexpr std::chrono::seconds default_away_limit = std::chrono::minutes(5);
// Two polls further apart than this on either clock mean that nobody was tracked in between.
inline constexpr std::chrono::seconds poll_gap_limit{30};

// The away limit from the variable's text: empty gives the default, 0 turns away detection off,
// anything but a whole number of seconds is logged once and gives the default.
std::chrono::seconds away_limit_from_env(std::string_view text, Logger& log);

// The desktop's idle time when away detection is on (a limit above 0), else none. Logs the
// sources it reads, or why there are none, once.
std::unique_ptr<Idle_time> open_idle_time(
    std::chrono::seconds away_limit, const std::function<std::expected<std::unique_ptr<Idle_time>, Error>()>& make,
    Logger& log);

struct Away_watch_ports {
  Tracker& tracker;
  // The desktop's idle time; empty when the desktop has no adapter (away detection off).
  std::function<std::expected<Idle_reading, Error>()> read_idle;
  // Milliseconds since 1970-01-01 00:00 UTC, the clock the tracker stamps activities with.
  std::function<std::chrono::milliseconds()> wall_now;
  // A clock that never steps: it tells a stopped process from a wall-clock step.
  std::function<std::chrono::milliseconds()> steady_now;
  std::chrono::seconds away_limit = default_away_limit;  // 0: off
  Logger& log;
  // A stretch nobody was tracked, in whole seconds since 1970-01-01 00:00 UTC, told once it is
  // over: away (from the last input to the return), or no polls (asleep, stopped). Sleep while
  // away is part of the away stretch.
  std::function<void(std::int64_t start_s, std::int64_t end_s)> untracked = {};
};

class Away_watch {
 public:
  explicit Away_watch(Away_watch_ports ports);

  // At each poll, before the sample: whether to take it (false while the user is away).
  // Called by one task at a time, the one that feeds the tracker.
  bool before_sample();

  bool away() const { return away_; }

  // After a pause in which no poll ran on purpose: the next poll is measured from itself, not
  // taken for a sleep. Called by the task that calls before_sample.
  void start_afresh() { last_poll_.reset(); }

 private:
  void check_gap(std::chrono::milliseconds wall, std::chrono::milliseconds steady);
  void tell_untracked(std::chrono::milliseconds start, std::chrono::milliseconds end) const;
  std::optional<Idle_reading> read_idle();

  Away_watch_ports ports_;
  struct Poll_time {
    std::chrono::milliseconds wall;
    std::chrono::milliseconds steady;
  };
  std::optional<Poll_time> last_poll_;
  bool away_ = false;
  std::chrono::milliseconds away_since_{0};  // wall time of the last input before going away
  std::chrono::milliseconds watched_until_{0};  // the last poll at which the display was kept on
  bool read_failed_ = false;
};

// "2026-12-17 02:10:05 UTC", for the away and back lines.
std::string utc_time_text(std::chrono::milliseconds since_epoch);

}  // namespace trellivo
