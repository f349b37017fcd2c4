#pragma once
#include <cstdint>
#include <string>

namespace trellivo {

// "HHhMMmSSs": hours take as many digits as they need, at least two.
std::string format_duration(std::int64_t seconds);

}  // namespace trellivo
