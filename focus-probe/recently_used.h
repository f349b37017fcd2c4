#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace focus_probe {

// Looks through the text of a desktop's recently-used list (XBEL) for the local file named `doc`
// and gives its path; of several such files, the one modified last. Only "file:" bookmarks on
// this machine count.
std::optional<std::string> find_recently_used(std::string_view xbel, std::string_view doc);

}  // namespace focus_probe
