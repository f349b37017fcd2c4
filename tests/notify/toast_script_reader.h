#pragma once
// Reads a toast script back the way PowerShell and an XML parser would, so that tests see what a
// value turns into rather than how the script was written.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trellivo/notify/notifier.h"

namespace trellivo::test {

inline bool is_single_quote(std::string_view s, std::size_t i, std::size_t& length) {
  if (s[i] == '\'') return length = 1, true;
  if (s.substr(i, 2) == "\xE2\x80" && i + 2 < s.size() && static_cast<unsigned char>(s[i + 2]) >= 0x98 &&
      static_cast<unsigned char>(s[i + 2]) <= 0x9B) {
    return length = 3, true;
  }
  return false;
}

// Parses the single-quoted PowerShell string starting at `at` (on its opening quote). Any of
// PowerShell's single-quote characters ends it unless another one follows. Returns the string's
// value and moves `at` past the closing quote.
inline std::optional<std::string> powershell_single_quoted(std::string_view s, std::size_t& at) {
  std::size_t q = 0;
  if (at >= s.size() || !is_single_quote(s, at, q)) return std::nullopt;
  std::string value;
  for (std::size_t i = at + q; i < s.size();) {
    std::size_t first = 0;
    if (!is_single_quote(s, i, first)) {
      value += s[i++];
      continue;
    }
    std::size_t second = 0;
    if (i + first < s.size() && is_single_quote(s, i + first, second)) {
      value += s.substr(i + first, second);
      i += first + second;
      continue;
    }
    at = i + first;
    return value;
  }
  return std::nullopt;
}

// The contents of an element's CDATA sections, concatenated; nullopt when anything else is there.
inline std::optional<std::string> cdata_content(std::string_view inner) {
  std::string value;
  while (!inner.empty()) {
    if (!inner.starts_with("<![CDATA[")) return std::nullopt;
    inner.remove_prefix(9);
    const std::size_t end = inner.find("]]>");
    if (end == std::string_view::npos) return std::nullopt;
    value += inner.substr(0, end);
    inner.remove_prefix(end + 3);
  }
  return value;
}

inline std::string xml_unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    const std::size_t end = text.find(';', i);
    const std::string_view entity = text.substr(i + 1, end - i - 1);
    if (entity == "amp") out += '&';
    else if (entity == "lt") out += '<';
    else if (entity == "gt") out += '>';
    else if (entity == "quot") out += '"';
    else if (entity == "apos") out += '\'';
    else if (entity.starts_with("#")) out += static_cast<char>(std::stoi(std::string(entity.substr(1))));
    else out += "<bad entity>";
    i = end;
  }
  return out;
}

// The value of name="..." inside one start tag; attribute values hold no raw '"' or '<'.
inline std::optional<std::string> attribute(std::string_view tag, std::string_view name) {
  const std::string key = " " + std::string(name) + "=\"";
  const std::size_t at = tag.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t start = at + key.size();
  const std::size_t end = tag.find('"', start);
  const std::string_view raw = tag.substr(start, end - start);
  if (raw.find('<') != std::string_view::npos) return std::nullopt;
  return xml_unescape(raw);
}

struct Toast_document {
  std::optional<std::string> image_src;
  std::vector<std::string> texts;
  bool has_actions_element = false;
  std::vector<Toast_action> actions;
};

// Reads the toast document element by element, as a parser would: the elements the notification
// centre shows, in order. Nullopt when the document has any other shape.
inline std::optional<Toast_document> read_toast(std::string_view xml) {
  Toast_document doc;
  std::string_view rest = xml;
  const auto skip_space = [&] {
    while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\n')) rest.remove_prefix(1);
  };
  const auto take = [&](std::string_view token) {
    skip_space();
    if (!rest.starts_with(token)) return false;
    rest.remove_prefix(token.size());
    return true;
  };
  // A start tag ending in "/>": its text, attributes included.
  const auto take_empty_element = [&](std::string_view name) -> std::optional<std::string_view> {
    skip_space();
    if (!rest.starts_with("<" + std::string(name) + " ")) return std::nullopt;
    const std::size_t end = rest.find("/>");
    const std::string_view tag = rest.substr(0, end);
    rest.remove_prefix(end + 2);
    return tag;
  };
  if (!take("<toast>") || !take("<visual>") || !take("<binding template=\"ToastGeneric\">")) return std::nullopt;
  if (auto tag = take_empty_element("image")) {
    if (attribute(*tag, "placement") != "appLogoOverride" || attribute(*tag, "hint-crop") != "circle") {
      return std::nullopt;
    }
    doc.image_src = attribute(*tag, "src");
  }
  while (take("<text>")) {
    // The element ends at the first "</text>" outside a section.
    std::size_t scan = 0;
    while (rest.substr(scan).starts_with("<![CDATA[")) {
      const std::size_t end = rest.find("]]>", scan);
      if (end == std::string_view::npos) return std::nullopt;
      scan = end + 3;
    }
    auto text = cdata_content(rest.substr(0, scan));
    rest.remove_prefix(scan);
    if (!text || !take("</text>")) return std::nullopt;
    doc.texts.push_back(*text);
  }
  if (!take("</binding>") || !take("</visual>")) return std::nullopt;
  if (take("<actions>")) {
    doc.has_actions_element = true;
    while (auto tag = take_empty_element("action")) {
      doc.actions.push_back({attribute(*tag, "activationType").value_or("?"), attribute(*tag, "content").value_or("?"),
                             attribute(*tag, "arguments").value_or("?")});
    }
    if (!take("</actions>")) return std::nullopt;
  }
  if (!take("</toast>")) return std::nullopt;
  skip_space();
  if (!rest.empty()) return std::nullopt;
  return doc;
}

}  // namespace trellivo::test
