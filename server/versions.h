#pragma once
// Client versions on the command line: "1.3.1.10" (four 16-bit parts) or one number.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trellivo::server {

std::optional<std::uint64_t> parse_version(std::string_view text);
std::string version_text(std::uint64_t packed);

}  // namespace trellivo::server
