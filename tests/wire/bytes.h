/*
 * Converts between byte vectors and spaced hex text for the wire tests: hex parses digit pairs,
 * to_hex prints bytes back in the same form, and operator+ joins two byte vectors.
 */
#pragma once
// Byte strings for the wire tests, written as hex ("00 AC 02 7F").

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace wire_test {

inline std::vector<std::uint8_t> hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  // -1 means no high nibble is pending; a lone trailing digit never completes a pair and is
  // dropped, so "0A B" gives one byte.
  int high = -1;
  for (char c : text) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    // Spaces and any other non-hex characters are skipped, so a pair may even be split by them.
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return out;
}

inline std::string to_hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  char buf[4];
  for (auto b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X ", b);
    out += buf;
  }
  // Removes the space that follows the last byte.
  if (!out.empty()) out.pop_back();
  return out;
}

inline std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace wire_test
