#include "server/versions.h"

#include <charconv>

namespace trellivo::server {

std::optional<std::uint64_t> parse_version(std::string_view text) {
  if (text.find('.') == std::string_view::npos) {
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
      text.remove_prefix(2);
      base = 16;
    }
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return v;
  }
  std::uint64_t packed = 0;
  int parts = 0;
  while (!text.empty()) {
    const auto dot = text.find('.');
    const auto part = text.substr(0, dot);
    std::uint16_t v = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    if (ec != std::errc() || end != part.data() + part.size() || part.empty() || ++parts > 4) return std::nullopt;
    packed = packed << 16 | v;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  if (parts != 4) return std::nullopt;
  return packed;
}

std::string version_text(std::uint64_t packed) {
  return std::to_string(packed >> 48) + "." + std::to_string(packed >> 32 & 0xFFFF) + "." +
         std::to_string(packed >> 16 & 0xFFFF) + "." + std::to_string(packed & 0xFFFF);
}

}  // namespace trellivo::server
