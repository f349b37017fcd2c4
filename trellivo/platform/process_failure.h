#pragma once
// The texts of failed runs, shared by the process adapters.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace trellivo {

// What went wrong, then the first line of the child's output (bounded, control characters made
// visible) when it wrote anything: a companion program's own reason reaches the log.
Error run_failure(std::string_view what, std::string_view output);

std::string time_limit_exceeded(std::chrono::milliseconds limit);
std::string output_cap_exceeded(std::size_t cap);
inline constexpr std::string_view run_stopped = "stopped";

}  // namespace trellivo
