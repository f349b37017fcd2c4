#pragma once
// What every Linux desktop adapter reads the same way: the owner's executable from /proc and the
// recent documents from the freedesktop recently-used list.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop.h"

namespace focus_probe {

// /proc/<pid>/exe; nothing for pid 0 or a process that cannot be read.
std::optional<std::string> executable_path(std::uint64_t pid);

class Linux_desktop_base : public Desktop {
public:
  std::optional<std::string> executable_name(std::uint64_t pid) override;
  std::optional<std::string> find_recent_doc(std::string_view doc) override;
};

}  // namespace focus_probe
