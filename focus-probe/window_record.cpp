#include "window_record.h"

#include <string_view>

#include "utf.h"

namespace focus_probe {
namespace {

void append_text(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  for (const char c : valid_utf8(text)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20) {
      out += "\\u00";
      out += hex[byte >> 4];
      out += hex[byte & 0xF];
    } else {
      out += c;
    }
  }
}

}  // namespace

std::string format_record(const Window_info& window) {
  std::string out;
  out.reserve(256 + window.Title.size() + window.Curated_title.size() + window.Doc.size() +
              window.URL.size() + window.Owner.Name.size() + window.Owner.Path.size());
  out += R"({"Title": ")";
  append_text(out, window.Title);
  out += R"(", "Curated_title": ")";
  append_text(out, window.Curated_title);
  out += R"(", "Doc": ")";
  append_text(out, window.Doc);
  out += R"(", "URL": ")";
  append_text(out, window.URL);
  out += R"(", "Owner": {"Pid": )";
  out += std::to_string(window.Owner.Pid);
  out += R"(, "Name": ")";
  append_text(out, window.Owner.Name);
  out += R"(", "Path": ")";
  append_text(out, window.Owner.Path);
  out += R"("}, "App_cat_nb": )";
  out += std::to_string(window.App_cat_nb);
  out += "}\n";
  return out;
}

}  // namespace focus_probe
