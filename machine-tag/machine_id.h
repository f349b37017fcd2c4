#pragma once
// The machine's hardware id: a value derived from the system's machine identity under this
// application's own key, so the raw identity itself is never exposed.
#include <array>
#include <cstdint>
#include <expected>
#include <string>

namespace machine_tag {

// The application key under which the id is derived (a fixed random 128-bit value).
inline constexpr std::array<std::uint8_t, 16> application_key{0x6b, 0x1e, 0x93, 0x4d, 0xc2, 0x57, 0x4a, 0x0f,
                                                              0x8e, 0x31, 0xd6, 0x72, 0x05, 0xb9, 0xe4, 0x28};

// 32 lower-case hex digits, or a readable reason why there is no id.
std::expected<std::string, std::string> hardware_id();

std::string to_hex(const std::uint8_t* bytes, std::size_t n);

}  // namespace machine_tag
