#include "server/event_table.h"

#include <cstdio>
#include <ctime>

namespace trellivo::server {
namespace {

constexpr std::size_t start_width = 15;
constexpr std::size_t length_width = 9;
constexpr std::size_t application_width = 21;
constexpr std::size_t document_width = 34;

constexpr char32_t replacement = 0xFFFD;

// The code point at `text[i]` and its length in bytes; one byte of U+FFFD when the sequence is not
// well-formed UTF-8 (overlong forms, surrogates and values past U+10FFFF included).
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, cp = b0 & 0x1F, minimum = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, cp = b0 & 0x0F, minimum = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, cp = b0 & 0x07, minimum = 0x10000;
  } else {
    return {replacement, 1};
  }
  if (i + length > text.size()) return {replacement, 1};
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return {replacement, 1};
    cp = (cp << 6) | (byte(k) & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {replacement, 1};
  return {cp, length};
}

bool unsafe_on_a_terminal(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string local_start(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string length_text(std::int64_t seconds) {
  if (seconds < 0) return std::to_string(seconds) + " s";
  char buf[32];
  if (seconds < 3600) {
    std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  } else {
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  }
  return buf;
}

// The last cell of a row: cut like the others, without trailing spaces.
std::string last_cell(std::string_view text, std::size_t width) {
  std::string cell = terminal_cell(text, width);
  cell.erase(cell.find_last_not_of(' ') + 1);
  return cell;
}

}  // namespace

std::string terminal_cell(std::string_view text, std::size_t width) {
  if (width == 0) return {};
  std::string out;
  std::size_t shown = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto [cp, length] = decode(text, i);
    i += length;
    if (unsafe_on_a_terminal(cp)) continue;
    if (shown == width - 1) {
      // One place left: the character itself if it is the last one, else the cut mark.
      std::size_t rest = i;
      while (rest < text.size()) {
        const auto [next, next_length] = decode(text, rest);
        if (!unsafe_on_a_terminal(next)) break;
        rest += next_length;
      }
      if (rest < text.size()) {
        out += '~';
      } else {
        append_utf8(out, cp);
      }
      ++shown;
      break;
    }
    append_utf8(out, cp);
    ++shown;
  }
  out.append(width - shown, ' ');
  return out;
}

namespace {

// Each column ends with a space before the next; lengths are aligned to the right.
std::string row(const std::string& start, const std::string& length, std::string_view application,
                std::string_view document) {
  std::string line = terminal_cell(start, start_width - 1) + ' ';
  line += std::string(length_width - 1 > length.size() ? length_width - 1 - length.size() : 0, ' ') + length + ' ';
  line += terminal_cell(application, application_width - 1) + ' ';
  return line + last_cell(document, document_width) + "\n";
}

}  // namespace

std::string follow_header() { return row("START", "LENGTH", "APPLICATION", "DOCUMENT"); }

std::string follow_row(const TRVX::Event& e) {
  return row(local_start(e.Timestamp_s), length_text(e.Duration_s), e.App_name.empty() ? "-" : e.App_name,
             e.Doc_name.empty() ? "-" : e.Doc_name);
}

}  // namespace trellivo::server
