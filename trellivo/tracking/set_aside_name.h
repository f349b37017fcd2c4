#pragma once
#include <cstdint>
#include <string>

namespace trellivo {

// "<path>.damaged-20261216-075901": where a damaged file is set aside, named by when (UTC) so
// that the user can tell the copies apart.
std::string set_aside_name(const std::string& path, std::int64_t now_seconds);

}  // namespace trellivo
