/*
 * Builds the PowerShell script that shows one toast. fill first checks every value with
 * next_code_point and xml_char, then builds the toast XML with xml_attribute and cdata_section.
 * Last, it puts that XML and the app id into the script through powershell_literal. A value that
 * is not UTF-8, or that holds a character XML cannot carry, makes fill fail before any text is
 * built.
 */
#include "trellivo/notify/toast_script.h"

#include <cstdint>
#include <optional>

namespace trellivo {
namespace {

// The next code point of UTF-8 text, or nullopt for a malformed, overlong or surrogate sequence.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t lead = byte(i);
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t smallest = 0;
  // The lead byte sets the length of the sequence, its payload bits and the smallest code point
  // that length may encode.
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, smallest = 0x10000;
  } else {
    // Continuation bytes (10xxxxxx) and leads above F7 cannot start a sequence.
    return std::nullopt;
  }
  // A sequence cut off by the end of the text is malformed.
  if (i + length > text.size()) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Example: C3 A9 gives 0x03 from the lead, then (0x03 << 6) | 0x29 = 0xE9, which passes. C0 80
  // decodes to 0, which is below the smallest value 0x80, so it is rejected as overlong.
  if (cp < smallest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  i += length;
  return cp;
}

// What an XML 1.0 document can hold; anything else makes the toast's document unreadable.
bool xml_char(char32_t cp) {
  // Leaves out the control characters below 0x20 other than tab, LF and CR, the surrogates, and
  // U+FFFE and U+FFFF.
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         cp >= 0x10000;
}

std::expected<void, Error> check_value(std::string_view name, std::string_view value) {
  for (std::size_t i = 0; i < value.size();) {
    // On success next_code_point moves i past the sequence; on failure this function returns at
    // once, so the loop never stalls.
    const auto cp = next_code_point(value, i);
    if (!cp) return std::unexpected(Error("toast: " + std::string(name) + " is not UTF-8 text"));
    if (!xml_char(*cp)) {
      return std::unexpected(Error("toast: " + std::string(name) + " holds a character XML cannot carry"));
    }
  }
  return {};
}

}  // namespace

std::string xml_attribute(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    switch (c) {
      // All five XML special characters are escaped, so the value fits in an attribute with either
      // kind of quote.
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // Written as references, or attribute normalisation would turn them into spaces.
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string cdata_section(std::string_view value) {
  // A "]]>" in the value is split over two sections: "]]" ends the first, ">" opens the second.
  std::string out = "<![CDATA[";
  // Example: "a]]>b" becomes <![CDATA[a]]]]><![CDATA[>b]]>, and a value without "]]>" goes into a
  // single section.
  for (std::size_t start = 0;;) {
    const std::size_t end = value.find("]]>", start);
    if (end == std::string_view::npos) {
      out += value.substr(start);
      break;
    }
    out += value.substr(start, end + 2 - start);
    out += "]]><![CDATA[";
    // Starting again at end + 2 keeps the ">" for the next piece, so no character is lost or
    // repeated.
    start = end + 2;
  }
  out += "]]>";
  return out;
}

std::string powershell_literal(std::string_view value) {
  // PowerShell takes the typographic single quotes U+2018 to U+201B for ' as well; each quote
  // character doubled stands for itself inside a single-quoted string.
  std::string out = "'";
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\'') {
      // Example: it's becomes 'it''s'.
      out += "''";
    } else if (value.substr(i, 2) == "\xE2\x80" && i + 2 < value.size() &&
               static_cast<std::uint8_t>(value[i + 2]) >= 0x98 && static_cast<std::uint8_t>(value[i + 2]) <= 0x9B) {
      // The UTF-8 bytes E2 80 98 to E2 80 9B encode U+2018 to U+201B. All three bytes are copied
      // twice, and i skips the two trailing bytes.
      const std::string_view quote = value.substr(i, 3);
      out += quote;
      out += quote;
      i += 2;
    } else {
      out += value[i];
    }
  }
  out += "'";
  return out;
}

std::expected<std::string, Error> Toast_template::fill(const Data_for_toast& data) const {
  // Every value is checked before any text is built, so one bad action label fails the whole call
  // and nothing partial is returned.
  for (const auto& [name, value] : {std::pair<std::string_view, std::string_view>{"AppID", data.AppID},
                                    {"Title", data.Title},
                                    {"Message", data.Message},
                                    {"Icon", data.Icon}}) {
    if (auto ok = check_value(name, value); !ok) return std::unexpected(ok.error());
  }
  for (const auto& action : data.Actions) {
    for (const std::string_view value : {action.Type, action.Label, action.Arguments}) {
      if (auto ok = check_value("action", value); !ok) return std::unexpected(ok.error());
    }
  }

  std::string xml = "<toast>\n    <visual>\n        <binding template=\"ToastGeneric\">\n";
  // An empty icon, title or message leaves out its element, and an empty action list leaves out
  // the whole actions block.
  if (!data.Icon.empty()) {
    xml += "            <image placement=\"appLogoOverride\" hint-crop=\"circle\" src=\"" + xml_attribute(data.Icon) +
           "\"/>\n";
  }
  if (!data.Title.empty()) xml += "            <text>" + cdata_section(data.Title) + "</text>\n";
  if (!data.Message.empty()) xml += "            <text>" + cdata_section(data.Message) + "</text>\n";
  xml += "        </binding>\n    </visual>\n";
  if (!data.Actions.empty()) {
    xml += "    <actions>\n";
    for (const auto& action : data.Actions) {
      xml += "        <action activationType=\"" + xml_attribute(action.Type) + "\" content=\"" +
             xml_attribute(action.Label) + "\" arguments=\"" + xml_attribute(action.Arguments) + "\"/>\n";
    }
    xml += "    </actions>\n";
  }
  xml += "</toast>";

  std::string script =
      // Without it a failing statement is skipped and PowerShell still exits 0.
      "$ErrorActionPreference = 'Stop'\n"
      "[Windows.UI.Notifications.ToastNotificationManager, Windows.UI.Notifications, ContentType = WindowsRuntime] "
      "| Out-Null\n"
      "[Windows.UI.Notifications.ToastNotification, Windows.UI.Notifications, ContentType = WindowsRuntime] "
      "| Out-Null\n"
      "[Windows.Data.Xml.Dom.XmlDocument, Windows.Data.Xml.Dom.XmlDocument, ContentType = WindowsRuntime] "
      "| Out-Null\n"
      "\n";
  // Notify always passes powershell_app_id; the "Windows App" fallback covers an empty AppID.
  script += "$APP_ID = " + powershell_literal(data.AppID.empty() ? std::string_view("Windows App") : data.AppID) + "\n";
  // The whole XML becomes one single-quoted PowerShell string, so its double quotes and $ signs
  // stay literal text.
  script += "\n$template = " + powershell_literal(xml) + "\n\n";
  // LoadXml parses the template. Because ErrorActionPreference is Stop, a failure to parse or show
  // ends the script with a non-zero exit, which run_hidden reports as an error.
  script +=
      "$xml = New-Object Windows.Data.Xml.Dom.XmlDocument\n"
      "$xml.LoadXml($template)\n"
      "$toast = New-Object Windows.UI.Notifications.ToastNotification $xml\n"
      "[Windows.UI.Notifications.ToastNotificationManager]::CreateToastNotifier($APP_ID).Show($toast)\n";
  return script;
}

}  // namespace trellivo
