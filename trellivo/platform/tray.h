#pragma once
// The notification-area icon and its menu. Every call except run() may come from any thread;
// adapters apply changes in the order they were made.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "base/error.h"

namespace trellivo {

// A menu item or sub-item, named by the tray that created it.
struct Tray_item {
  std::uint32_t id = 0;
  friend bool operator==(Tray_item, Tray_item) = default;
};

class Tray {
 public:
  virtual ~Tray() = default;

  // Takes over the calling (main) thread with the tray's loop until quit() is called.
  // on_ready runs once on a thread of its own when the icon exists; on_exit runs when the loop ends.
  virtual void run(std::function<void()> on_ready, std::function<void()> on_exit) = 0;
  virtual void quit() = 0;

  virtual void set_icon(std::span<const std::uint8_t> ico_bytes) = 0;
  virtual void set_tooltip(std::string_view text) = 0;

  // Items are appended at the end of the menu, sub-items at the end of their parent's submenu.
  // Both start enabled.
  virtual Tray_item add_item(std::string_view title, std::string_view tooltip) = 0;
  virtual Tray_item add_sub_item(Tray_item parent, std::string_view title, std::string_view tooltip) = 0;
  virtual void add_separator() = 0;

  virtual void set_title(Tray_item item, std::string_view title) = 0;
  virtual void set_item_tooltip(Tray_item item, std::string_view tooltip) = 0;
  virtual void set_enabled(Tray_item item, bool enabled) = 0;

  // The item's click signal: the handler runs on the tray's own thread for each click on the
  // item while it is enabled, so it must return quickly. A later handler replaces an earlier one.
  virtual void on_click(Tray_item item, std::function<void()> handler) = 0;
};

// The tray that records its state and shows nothing: for tests and machines without a desktop.
std::unique_ptr<Tray> make_headless_tray();

// The platform's own notification-area icon, or why none can be shown (no desktop session, or
// nothing on the desktop that would show the icon and its menu).
std::expected<std::unique_ptr<Tray>, Error> make_desktop_tray();

}  // namespace trellivo
