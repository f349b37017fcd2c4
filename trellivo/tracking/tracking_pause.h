#pragma once
// The user's pause: while tracking is paused the probe does not run and nothing is recorded or
// sent. The activity in progress ends at the moment of the pause; after the resume the next sample
// starts afresh, as the first one of the process. The pause lives in this process and in the
// copies it starts of itself after a lost connection; a start by the user ends it.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/logger.h"
#include "dayview/day_record.h"

namespace trellivo {

// Carries the pause's start into a copy of the program started by the program itself; empty or
// absent when tracking was not paused.
inline constexpr std::string_view paused_since_variable = "TRELLIVO_PAUSED_SINCE";

struct Tracking_pause_ports {
  std::function<std::int64_t()> now;  // whole seconds since 1970-01-01 00:00 UTC
  // Ends the activity in progress at a time (the tracker's break_off); only on the sampling task.
  std::function<void(std::int64_t end)> break_off;
  // The checks that precede a sample while tracking (the away watch): false skips the sample. They
  // also run before the pause's break, so that a sleep or an absence just before the pause ends
  // the activity where it really ended. Empty: none.
  std::function<bool()> watch = {};
  // Makes the watch forget the polls before the pause, so that resuming is no gap in the polls.
  std::function<void()> watch_afresh = {};
  // Shows the state (menu item, tray title). Called under the pause's lock, so that shows come in
  // the order of the changes: it must not wait, nor call back into the pause.
  std::function<void(bool paused)> show = {};
  // The stretch nobody was tracked, when tracking resumes or the program stops while paused.
  // Called on the thread that resumes or stops, outside the lock. Empty: not kept.
  std::function<void(const dayview::Day_gap&)> note_gap = {};
  Logger& log;
};

class Tracking_pause {
 public:
  // inherited: when the copy that started this process was paused, the pause's start.
  explicit Tracking_pause(Tracking_pause_ports ports, std::optional<std::int64_t> inherited = std::nullopt);

  // From any thread; setting the state it already has changes nothing.
  void set_paused(bool paused);
  // The pause's start while tracking is paused.
  std::optional<std::int64_t> paused_since() const;

  // On the sampling task before each poll's sample: whether to take it (never while paused).
  bool before_sample();
  // On the sampling task at a stop request, before the activity in progress is finished: what
  // before_sample would do, and the paused stretch up to now is noted.
  void at_stop();

 private:
  struct Due {
    std::optional<std::int64_t> break_at;
    bool paused = false;
  };
  Due take_due();
  bool watch();
  void note(std::int64_t start, std::int64_t end) const;

  Tracking_pause_ports ports_;
  mutable std::mutex mutex_;
  std::optional<std::int64_t> paused_since_;
  // Where the stretch to note begins: the pause, or this process's start for an inherited pause.
  std::int64_t gap_start_ = 0;
  // The pause's break, until the sampling task has applied it.
  std::optional<std::int64_t> break_at_;
  // Polls went by without the watch since it last ran; only the sampling task uses it.
  bool skipped_ = false;
};

// The inherited pause from the variable's text: none for an empty text; the pause's start for a
// number of seconds; now (logged) for anything else, since the variable says a pause was on.
std::optional<std::int64_t> inherited_pause(std::string_view text, std::int64_t now, Logger& log);

// The variable's value for a copy started now.
std::string paused_since_text(std::optional<std::int64_t> since);

}  // namespace trellivo
