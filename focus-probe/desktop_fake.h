#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop.h"

namespace focus_probe {

// A scripted desktop: what the probe asked for is recorded so tests can see what it looked up.
class Fake_desktop : public Desktop {
public:
  Foreground_window window;
  // pid -> executable base name; a pid without an entry cannot be opened.
  std::map<std::uint64_t, std::string> executables;
  // document name -> target path.
  std::map<std::string, std::string, std::less<>> recent_docs;
  std::vector<std::string> looked_up_docs;

  Foreground_window get_foreground_window() override;
  std::optional<std::string> executable_name(std::uint64_t pid) override;
  std::optional<std::string> find_recent_doc(std::string_view doc) override;
};

}  // namespace focus_probe
