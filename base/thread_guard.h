#pragma once
// The outermost frame of a thread: nothing thrown below it may end the process.
#include <functional>
#include <string_view>

#include "base/logger.h"

namespace trellivo {

// Runs `body`. An exception is logged as one Error line naming the thread, then `recover` runs
// (when given): the caller's way back to a sound state. Returns false when `body` threw.
bool run_guarded(Logger& log, std::string_view thread, const std::function<void()>& body,
                 const std::function<void()>& recover = {});

}  // namespace trellivo
