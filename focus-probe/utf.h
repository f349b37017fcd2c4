#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace focus_probe {

// Appends one code point; surrogates and values past U+10FFFF become U+FFFD.
void append_code_point(std::string& out, char32_t c);

// Lone surrogates become U+FFFD: the output is always valid UTF-8.
std::string utf16_to_utf8(std::u16string_view text);

// Every byte that does not belong to a well-formed UTF-8 sequence becomes U+FFFD.
std::string valid_utf8(std::string_view bytes);

// Expects valid UTF-8.
std::u16string utf8_to_utf16(std::string_view text);

// The longest prefix of valid UTF-8 `text` that fits in `max_units` UTF-16 code units,
// never splitting a character.
std::string_view prefix_within_utf16_units(std::string_view text, std::size_t max_units);

}  // namespace focus_probe
