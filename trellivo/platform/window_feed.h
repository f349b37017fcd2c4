#pragma once
// Some desktops tell their foreground window only to a program that keeps running inside the
// session; there the tray program relays it to focus-probe, which it starts every second.
#include <expected>
#include <memory>
#include <string>

#include "base/error.h"

namespace trellivo {

class Window_feed {
 public:
  virtual ~Window_feed() = default;
  // What feeds the probe, for the start-up line.
  virtual std::string source() const = 0;
};

// Nothing where the probe asks the desktop itself; an error when this desktop needs a feed and it
// cannot start (the probe then says that it sees no window).
std::expected<std::unique_ptr<Window_feed>, Error> start_window_feed();

}  // namespace trellivo
