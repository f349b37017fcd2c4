#pragma once

#include <cstdint>
#include <string>

namespace focus_probe {

struct App_info {
  std::uint64_t Pid = 0;
  std::string Name;
  std::string Path;
};

// The part of the tray program's window record that the probe fills.
struct Window_info {
  std::string Title;
  std::string Curated_title;
  std::string Doc;
  std::string URL;
  App_info Owner;
  std::int64_t App_cat_nb = 0;
};

// The one-line JSON record, ending with a line feed. Text values are written as they are, except
// that control characters become \u00XX escapes and ill-formed UTF-8 becomes U+FFFD, so the line
// always decodes.
std::string format_record(const Window_info& window);

}  // namespace focus_probe
