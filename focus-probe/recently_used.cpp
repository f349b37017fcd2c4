#include "recently_used.h"

#include "utf.h"

#include <cstdint>

namespace focus_probe {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}


// Replaces the predefined and numeric character references of an attribute value; anything
// unrecognised is kept as written.
std::string decode_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::size_t end = text[i] == '&' ? text.find(';', i) : std::string_view::npos;
    if (end == std::string_view::npos || end - i > 12) {
      out += text[i];
      continue;
    }
    const std::string_view name = text.substr(i + 1, end - i - 1);
    if (name == "amp") {
      out += '&';
    } else if (name == "lt") {
      out += '<';
    } else if (name == "gt") {
      out += '>';
    } else if (name == "quot") {
      out += '"';
    } else if (name == "apos") {
      out += '\'';
    } else if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x';
      std::uint32_t value = 0;
      bool ok = name.size() > (hex ? 2u : 1u);
      for (const char c : name.substr(hex ? 2 : 1)) {
        const int digit = hex ? hex_value(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (digit < 0 || value > 0x10FFFF) {
          ok = false;
          break;
        }
        value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
      }
      if (!ok) {
        out += text[i];
        continue;
      }
      append_code_point(out, value == 0 ? 0xFFFD : value);
    } else {
      out += text[i];
      continue;
    }
    i = end;
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The local path of a "file:" address on this machine, or nothing.
std::optional<std::string> local_path(std::string_view address) {
  constexpr std::string_view scheme = "file://";
  if (!address.starts_with(scheme)) return std::nullopt;
  address.remove_prefix(scheme.size());
  const std::size_t slash = address.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = address.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;
  address.remove_prefix(slash);
  const std::size_t end = address.find_first_of("?#");
  return percent_decode(address.substr(0, end));
}

struct Tag {
  std::string_view attributes;  // raw text between the name and the closing '>'
  std::size_t end;              // position just after the tag
};

// Reads the tag starting at text[start] == '<'. Quoted attribute values may hold '>'.
std::optional<Tag> read_tag(std::string_view text, std::size_t start) {
  const std::size_t name_end = text.find_first_of(" \t\r\n/>", start + 1);
  if (name_end == std::string_view::npos) return std::nullopt;
  char quote = 0;
  for (std::size_t i = name_end; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return Tag{text.substr(name_end, i - name_end), i + 1};
    }
  }
  return std::nullopt;
}

// The raw value of attribute `wanted`, or an empty view.
std::string_view attribute(std::string_view attributes, std::string_view wanted) {
  std::size_t pos = 0;
  while (pos < attributes.size()) {
    while (pos < attributes.size() && (is_space(attributes[pos]) || attributes[pos] == '/')) ++pos;
    const std::size_t name_end = attributes.find_first_of("= \t\r\n", pos);
    if (name_end == std::string_view::npos) break;
    const std::string_view name = attributes.substr(pos, name_end - pos);
    pos = name_end;
    while (pos < attributes.size() && is_space(attributes[pos])) ++pos;
    if (pos >= attributes.size() || attributes[pos] != '=') continue;
    ++pos;
    while (pos < attributes.size() && is_space(attributes[pos])) ++pos;
    if (pos >= attributes.size() || (attributes[pos] != '"' && attributes[pos] != '\'')) break;
    const std::size_t value_end = attributes.find(attributes[pos], pos + 1);
    if (value_end == std::string_view::npos) break;
    if (name == wanted) return attributes.substr(pos + 1, value_end - pos - 1);
    pos = value_end + 1;
  }
  return {};
}

// Sections whose text is not markup: a bookmark written inside one does not count.
class Skipped_sections {
public:
  Skipped_sections(std::string_view text, std::string_view open, std::string_view close)
      : text_(text), open_(open), close_(close), next_(text.find(open)) {}

  // Where scanning goes on: past the section that holds `pos`, else `pos` itself.
  std::size_t skip(std::size_t pos) {
    while (next_ <= pos) {
      const std::size_t end = text_.find(close_, next_ + open_.size());
      const std::size_t after = end == std::string_view::npos ? text_.size() : end + close_.size();
      next_ = text_.find(open_, after);
      if (after > pos) return after;
    }
    return pos;
  }

private:
  std::string_view text_, open_, close_;
  std::size_t next_;
};

// Whether the bookmark's address may end with the file name `doc`: only the last segment is
// decoded, so most bookmarks are passed over cheaply.
bool may_name(std::string_view href, std::string_view doc) {
  std::string_view name = href.substr(href.rfind('/') + 1);
  name = name.substr(0, name.find_first_of("?#"));
  if (name.find_first_of("%&") == std::string_view::npos) return name == doc;
  // A character reference may stand for '/', '?' or '#': only the whole address tells then.
  if (name.find('&') != std::string_view::npos) return true;
  return percent_decode(name) == doc;
}

}  // namespace

std::optional<std::string> find_recently_used(std::string_view xbel, std::string_view doc) {
  if (doc.empty()) return std::nullopt;
  std::optional<std::string> best;
  std::string best_modified;
  constexpr std::string_view bookmark_tag = "<bookmark";
  Skipped_sections comments(xbel, "<!--", "-->");
  Skipped_sections character_data(xbel, "<![CDATA[", "]]>");
  std::size_t pos = 0;
  while ((pos = xbel.find(bookmark_tag, pos)) != std::string_view::npos) {
    if (const std::size_t after = character_data.skip(comments.skip(pos)); after != pos) {
      pos = after;
      continue;
    }
    const std::size_t name_end = pos + bookmark_tag.size();
    if (name_end < xbel.size() && xbel[name_end] != '>' && xbel[name_end] != '/' && !is_space(xbel[name_end])) {
      pos = name_end;
      continue;
    }
    const auto tag = read_tag(xbel, pos);
    if (!tag) break;
    pos = tag->end;
    const std::string_view href = attribute(tag->attributes, "href");
    if (!may_name(href, doc)) continue;
    auto path = local_path(decode_entities(href));
    if (!path) continue;
    const std::size_t slash = path->rfind('/');
    if (std::string_view(*path).substr(slash + 1) != doc) continue;
    std::string modified = decode_entities(attribute(tag->attributes, "modified"));
    if (!best || modified >= best_modified) {
      best = std::move(path);
      best_modified = std::move(modified);
    }
  }
  return best;
}

}  // namespace focus_probe
