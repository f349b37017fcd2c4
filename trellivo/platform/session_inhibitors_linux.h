#pragma once
// Idle inhibitors held on the session bus through org.freedesktop.ScreenSaver, the interface
// that video players and meeting programs call to keep the display on.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"

namespace trellivo {

class Session_inhibitors {
 public:
  virtual ~Session_inhibitors() = default;
  // Whether some program keeps the display on now.
  virtual bool held() = 0;
  // Where the answer comes from, for the start-up line.
  virtual std::string source() const = 0;
};

// Serves org.freedesktop.ScreenSaver when no one else on the session bus does, counting the
// Inhibit calls not yet undone (by UnInhibit or by the caller leaving the bus); where the desktop
// already serves it, asks the GNOME session manager whether idle is inhibited. An error when
// there is no session bus or neither works.
std::expected<std::unique_ptr<Session_inhibitors>, Error> watch_session_inhibitors();

}  // namespace trellivo
