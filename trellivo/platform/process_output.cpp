#include <cstdio>

#include "trellivo/platform/process_failure.h"

namespace trellivo {
namespace {

// Enough for any reason a program gives; a flood stays out of the log.
constexpr std::size_t quoted_line_limit = 200;

// Cut back to the start of a UTF-8 character so that the quote stays valid text.
std::string_view whole_characters(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

Error run_failure(std::string_view what, std::string_view output) {
  std::string_view line = output.substr(0, output.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const bool cut = line.size() > quoted_line_limit;
  line = whole_characters(line, quoted_line_limit);
  if (line.empty()) return Error(std::string(what));
  std::string text(what);
  text += ": ";
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      text += escaped;
    } else {
      text += c;
    }
  }
  if (cut) text += "...";
  return Error(std::move(text));
}

std::string time_limit_exceeded(std::chrono::milliseconds limit) {
  return "time limit of " + std::to_string(limit.count()) + " ms exceeded";
}

std::string output_cap_exceeded(std::size_t cap) { return "output exceeds " + std::to_string(cap) + " bytes"; }

}  // namespace trellivo
