#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_catalogue.h"

namespace focus_probe {

struct Foreground_window {
  std::string title;          // UTF-8, at most 1023 UTF-16 units, as the system gives it
  std::uint64_t pid = 0;      // 0 when the owner is unknown
  std::string image_path;     // empty when it cannot be read
  std::string app_id;         // Wayland only: the window's app id or X11 class; may be empty
};

// The desktop as the probe sees it during one run.
class Desktop {
public:
  virtual ~Desktop() = default;

  virtual Foreground_window get_foreground_window() = 0;
  // The executable's base name, or nothing when the process cannot be opened.
  virtual std::optional<std::string> executable_name(std::uint64_t pid) = 0;
  // The target path recorded for the recent document `doc`, which holds no path separator,
  // colon or wildcard; nothing when there is none.
  virtual std::optional<std::string> find_recent_doc(std::string_view doc) = 0;
};

struct Desktop_failure {
  enum class Kind { recent_documents_unavailable, no_display };
  Kind kind;
  std::string detail;
};

// Implemented once per platform; on Linux, chosen for the session from the adapters.
std::expected<std::unique_ptr<Desktop>, Desktop_failure> open_desktop();
// This platform's catalogue.
App_catalogue platform_catalogue();

}  // namespace focus_probe
