#include "title_curation.h"

namespace focus_probe {
namespace {

// The three patterns are ECMAScript's, removed globally; they are matched by hand over code points
// because a byte-wise engine neither knows ECMAScript's white space beyond ASCII nor its line
// terminators U+2028 and U+2029, and compiling a pattern cost far more than the matching. Titles
// are valid UTF-8, so a byte sequence that spells one of these characters always is that character.

unsigned char byte_at(std::string_view text, std::size_t i) {
  return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
}

// Length in bytes of the line terminator (LF, CR, U+2028, U+2029) at text[i], or 0: what "."
// does not match.
std::size_t line_terminator_at(std::string_view text, std::size_t i) {
  const unsigned char lead = byte_at(text, i);
  if (lead == '\n' || lead == '\r') return 1;
  if (lead == 0xE2 && byte_at(text, i + 1) == 0x80 && (byte_at(text, i + 2) & 0xFE) == 0xA8) return 3;
  return 0;
}

// Length in bytes of the white space or line terminator at text[i] (what "\s" matches), or 0:
// tab, VT, FF, space, U+00A0, U+FEFF, the space separators U+1680, U+2000-U+200A, U+202F,
// U+205F, U+3000, and the line terminators.
std::size_t space_at(std::string_view text, std::size_t i) {
  const unsigned char second = byte_at(text, i + 1);
  const unsigned char third = byte_at(text, i + 2);
  switch (byte_at(text, i)) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
      return 1;
    case 0xC2:
      return second == 0xA0 ? 2 : 0;
    case 0xE1:
      return second == 0x9A && third == 0x80 ? 3 : 0;
    case 0xE2:
      if (second == 0x80) return third <= 0x8A || third == 0xA8 || third == 0xA9 || third == 0xAF ? 3 : 0;
      return second == 0x81 && third == 0x9F ? 3 : 0;
    case 0xE3:
      return second == 0x80 && third == 0x80 ? 3 : 0;
    case 0xEF:
      return second == 0xBB && third == 0xBF ? 3 : 0;
    default:
      return 0;
  }
}

// Length in bytes of the white space or line terminator that ends just before text[end], or 0.
std::size_t space_before(std::string_view text, std::size_t end) {
  if (end >= 1 && space_at(text, end - 1) == 1) return 1;
  if (end >= 2 && space_at(text, end - 2) == 2) return 2;
  if (end >= 3 && space_at(text, end - 3) == 3) return 3;
  return 0;
}

// Where the line holding text[pos] ends: the position of its terminator, or the text's end.
std::size_t line_end(std::string_view text, std::size_t pos) {
  while ((pos = text.find_first_of("\n\r\xE2", pos)) != std::string_view::npos) {
    if (line_terminator_at(text, pos) != 0) return pos;
    ++pos;
  }
  return text.size();
}

// The position after the line that ends at `end`, its terminator included.
std::size_t next_line(std::string_view text, std::size_t end) {
  return end + line_terminator_at(text, end);
}

// ".* -[\s]*": on each line, everything up to its last " -" goes, with the white space after it
// (which may run on into later lines).
std::string keep_after_dash(std::string_view title) {
  if (title.find(" -") == std::string_view::npos) return std::string(title);
  std::string result;
  std::size_t pos = 0;
  while (pos < title.size()) {
    const std::size_t end = line_end(title, pos);
    const std::size_t dash = title.substr(pos, end - pos).rfind(" -");
    if (dash == std::string_view::npos) {
      const std::size_t next = next_line(title, end);
      result.append(title.substr(pos, next - pos));
      pos = next;
      continue;
    }
    pos += dash + 2;
    while (const std::size_t length = space_at(title, pos)) pos += length;
  }
  return result;
}

// "[\s]*-[^-]*$": the last hyphen, the white space right before it and everything after it go.
std::string drop_last_dash(std::string_view title) {
  std::size_t cut = title.rfind('-');
  if (cut == std::string_view::npos) return std::string(title);
  while (const std::size_t length = space_before(title, cut)) cut -= length;
  return std::string(title.substr(0, cut));
}

// " and .* more .*": on each line, from the first " and " that a " more " follows on the same
// line, to the end of that line.
std::string cut_before_tab_count(std::string_view title) {
  constexpr std::string_view and_word = " and ";
  constexpr std::string_view more_word = " more ";
  if (title.find(and_word) == std::string_view::npos) return std::string(title);
  std::string result;
  std::size_t pos = 0;
  while (pos < title.size()) {
    const std::size_t end = line_end(title, pos);
    const std::string_view line = title.substr(pos, end - pos);
    const std::size_t and_at = line.find(and_word);
    const bool cut = and_at != std::string_view::npos &&
                     line.find(more_word, and_at + and_word.size()) != std::string_view::npos;
    const std::size_t next = next_line(title, end);
    result.append(cut ? line.substr(0, and_at) : title.substr(pos, next - pos));
    if (cut) result.append(title.substr(end, next - end));
    pos = next;
  }
  return result;
}

Curation same_for_both(std::string text) {
  Curation curation{std::move(text), {}};
  curation.Doc = curation.Curated_title;
  return curation;
}

}  // namespace

Curation curate_title(std::string_view title, const App_entry* entry) {
  if (entry == nullptr) return same_for_both(std::string(title));
  switch (entry->Title_rule) {
    case Title_rule::Keep_after_dash:
      return same_for_both(keep_after_dash(title));
    case Title_rule::Drop_last_dash:
      return same_for_both(drop_last_dash(title));
    case Title_rule::Browser_title:
      if (!entry->Private_marker.empty() && title.find(entry->Private_marker) != std::string_view::npos) {
        return {"[Private]", ""};
      }
      return same_for_both(cut_before_tab_count(title));
    case Title_rule::Keep_title:
      break;
  }
  return same_for_both(std::string(title));
}

}  // namespace focus_probe
