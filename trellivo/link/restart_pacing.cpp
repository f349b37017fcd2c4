#include "trellivo/link/restart_pacing.h"

#include <algorithm>
#include <charconv>

namespace trellivo::link {
namespace {

std::optional<std::int64_t> number(std::string_view text) {
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

}  // namespace

Restart_pacing pacing_at_start(std::string_view inherited, std::int64_t now_s) {
  if (inherited.empty()) return {0, now_s};
  const auto colon = inherited.find(':');
  std::optional<std::int64_t> previous_dial_from;
  std::optional<std::int64_t> previous_wait;
  if (colon != std::string_view::npos) {
    previous_dial_from = number(inherited.substr(0, colon));
    previous_wait = number(inherited.substr(colon + 1));
  }
  std::int64_t wait = first_restart_wait_s;
  if (previous_dial_from && previous_wait) {
    // Measured from when the predecessor could dial: its own wait is no sign of a healthy link.
    if (now_s - *previous_dial_from >= quick_restart_s) return {0, now_s};
    if (*previous_wait > 0) wait = std::min(*previous_wait * 2, longest_restart_wait_s);
  }
  return {wait, now_s + wait};
}

std::string restart_state(const Restart_pacing& pacing) {
  return std::to_string(pacing.dial_from_s) + ":" + std::to_string(pacing.wait_s);
}

}  // namespace trellivo::link
