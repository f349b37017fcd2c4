#pragma once
// How long the user has given no keyboard or mouse input, as the desktop itself counts it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "base/error.h"

namespace trellivo {

struct Idle_reading {
  std::chrono::milliseconds since_input{0};
  // Something keeps the display on on purpose (a video player, a meeting): the user is watching.
  bool display_required = false;
};

class Idle_time {
 public:
  virtual ~Idle_time() = default;
  virtual std::expected<Idle_reading, Error> read() = 0;
  // Where the idle time and the display's state come from, for the start-up line.
  virtual std::string source() const = 0;
};

// Milliseconds from one 32-bit millisecond tick to a later one, across the counter's wrap
// every 49.7 days.
inline std::chrono::milliseconds ticks_between(std::uint32_t earlier, std::uint32_t later) {
  return std::chrono::milliseconds(static_cast<std::uint32_t>(later - earlier));
}

// The desktop's adapter; an error when this session has none that works (no display), so that
// the caller turns away detection off.
std::expected<std::unique_ptr<Idle_time>, Error> make_idle_time();

}  // namespace trellivo
