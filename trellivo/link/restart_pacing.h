#pragma once
// Pacing of restarts: a server that fails every connection at once must not make the program
// restart again and again. A process restarted less than a minute after its predecessor could
// first dial waits before its own first dial, 5 s, then twice as long each time, up to 5 minutes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trellivo::link {

// Handed to the restarted process; its presence means "started by a restart".
inline constexpr std::string_view restart_state_variable = "TRELLIVO_RESTART_STATE";

inline constexpr std::int64_t first_restart_wait_s = 5;
inline constexpr std::int64_t longest_restart_wait_s = 300;
inline constexpr std::int64_t quick_restart_s = 60;

struct Restart_pacing {
  std::int64_t wait_s = 0;       // how long this process waits before its first dial
  std::int64_t dial_from_s = 0;  // when it may first dial, in seconds since 1970
};

// The pacing of a process started at now_s; `inherited` is the restart state variable's value
// ("" when the process was not started by a restart). A state that cannot be read counts as a
// quick restart with no wait before.
Restart_pacing pacing_at_start(std::string_view inherited, std::int64_t now_s);

// The value handed to the next process: "<dial_from_s>:<wait_s>".
std::string restart_state(const Restart_pacing& pacing);

}  // namespace trellivo::link
