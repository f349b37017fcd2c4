#pragma once
// What every Linux desktop adapter reads the same way: the owner's executable from /proc and the
// user's recently-used list.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace focus_probe {

// The target of /proc/<pid>/exe; nothing for pid 0 or a process that cannot be read.
std::optional<std::string> executable_path(std::uint64_t pid);
// Its base name.
std::optional<std::string> executable_base_name(std::uint64_t pid);
// The path that $XDG_DATA_HOME/recently-used.xbel (or ~/.local/share/...) records for `doc`.
std::optional<std::string> find_recent_doc_of_user(std::string_view doc);

}  // namespace focus_probe
