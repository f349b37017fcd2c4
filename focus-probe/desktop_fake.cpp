#include "desktop_fake.h"

namespace focus_probe {

Foreground_window Fake_desktop::get_foreground_window() { return window; }

std::optional<std::string> Fake_desktop::executable_name(std::uint64_t pid) {
  const auto found = executables.find(pid);
  if (found == executables.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> Fake_desktop::find_recent_doc(std::string_view doc) {
  looked_up_docs.emplace_back(doc);
  const auto found = recent_docs.find(doc);
  if (found == recent_docs.end()) return std::nullopt;
  return found->second;
}

}  // namespace focus_probe
