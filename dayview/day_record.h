#pragma once
// What one day held, as both the tray program's day view and the reference server's timeline
// draw it: the activities as the server was sent them, and the stretches nobody was tracked.
#include <cstdint>
#include <optional>
#include <vector>

#include "wire/TRVX/event.h"

namespace trellivo::dayview {

struct Day_activity {
  TRVX::Event sent;      // exactly what the server was (or will be) sent
  bool waiting = false;  // finished but not yet written to the server
};

// A stretch with no activity on purpose: the user was away (or the machine slept), or paused.
struct Day_gap {
  enum class Kind : std::uint8_t { away, paused };
  std::int64_t start_s = 0;  // seconds since 1970 UTC
  std::int64_t end_s = 0;
  Kind kind = Kind::away;
};

// The program's state when the page is drawn; the server's timeline has none.
struct Program_state {
  bool online = false;
  std::optional<std::int64_t> paused_since;  // set while tracking is paused
  std::size_t waiting = 0;                   // activities not yet written to the server
};

struct Day_record {
  std::vector<Day_activity> activities;  // in the order they finished
  std::vector<Day_gap> gaps;
  std::optional<Program_state> state;
};

}  // namespace trellivo::dayview
