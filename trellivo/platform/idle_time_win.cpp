// GetLastInputInfo gives the tick of the last input; both ticks are 32-bit and wrap after
// 49.7 days, so the difference is taken in 32-bit unsigned arithmetic.
#include <windows.h>
// After windows.h.
#include <powrprof.h>

#include "trellivo/platform/idle_time.h"

namespace trellivo {

namespace {

class Win_idle_time final : public Idle_time {
 public:
  std::expected<Idle_reading, Error> read() override {
    LASTINPUTINFO last{};
    last.cbSize = sizeof last;
    if (!GetLastInputInfo(&last)) {
      return std::unexpected(Error("GetLastInputInfo failed with error " + std::to_string(GetLastError())));
    }
    Idle_reading reading{.since_input = ticks_between(last.dwTime, GetTickCount())};
    // The execution state that programs ask for with SetThreadExecutionState or a power request:
    // ES_DISPLAY_REQUIRED is what video players and meeting programs hold.
    EXECUTION_STATE state = 0;
    if (CallNtPowerInformation(SystemExecutionState, nullptr, 0, &state, sizeof state) == 0) {
      reading.display_required = (state & ES_DISPLAY_REQUIRED) != 0;
    }
    return reading;
  }
  std::string source() const override {
    return "GetLastInputInfo; display kept on: ES_DISPLAY_REQUIRED in the system's execution state";
  }
};

}  // namespace

std::expected<std::unique_ptr<Idle_time>, Error> make_idle_time() { return std::make_unique<Win_idle_time>(); }

}  // namespace trellivo
