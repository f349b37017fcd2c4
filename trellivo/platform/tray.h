#pragma once
// The notification-area icon and its menu. Every call except run() may come from any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

namespace trellivo {

class Tray {
 public:
  virtual ~Tray() = default;

  // Takes over the calling (main) thread with the tray's loop until quit() is called.
  // on_ready runs once on a thread of its own when the icon exists; on_exit runs when the loop ends.
  virtual void run(std::function<void()> on_ready, std::function<void()> on_exit) = 0;
  virtual void quit() = 0;

  virtual void set_icon(std::span<const std::uint8_t> ico_bytes) = 0;
  virtual void set_tooltip(std::string_view text) = 0;
};

// The tray that records its state and shows nothing: for tests and machines without a desktop.
std::unique_ptr<Tray> make_headless_tray();

}  // namespace trellivo
