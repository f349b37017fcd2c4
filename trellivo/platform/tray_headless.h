#pragma once
// The headless tray's own view, for tests: the recorded menu, clicks, and waiting for changes.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "trellivo/platform/tray.h"

namespace trellivo {

class Headless_tray final : public Tray {
 public:
  struct Entry {
    Tray_item item;
    std::optional<Tray_item> parent;  // none for a top-level item or separator
    bool separator = false;
    std::string title;
    std::string tooltip;
    bool enabled = true;
  };

  void run(std::function<void()> on_ready, std::function<void()> on_exit) override;
  void quit() override;
  void set_icon(std::span<const std::uint8_t> ico_bytes) override;
  void set_tooltip(std::string_view text) override;
  Tray_item add_item(std::string_view title, std::string_view tooltip) override;
  Tray_item add_sub_item(Tray_item parent, std::string_view title, std::string_view tooltip) override;
  void add_separator() override;
  void set_title(Tray_item item, std::string_view title) override;
  void set_item_tooltip(Tray_item item, std::string_view tooltip) override;
  void set_enabled(Tray_item item, bool enabled) override;
  void on_click(Tray_item item, std::function<void()> handler) override;

  // Every item and separator in creation order.
  std::vector<Entry> entries() const;
  Entry entry(Tray_item item) const;
  std::vector<Entry> children(Tray_item parent) const;
  std::string tooltip() const;
  std::vector<std::uint8_t> icon() const;
  bool quit_requested() const;

  // Clicks the item on the calling thread as the tray's loop would: a disabled item, or one
  // without a handler, ignores it. Returns whether a handler ran.
  bool click(Tray_item item);

  // Waits until the check holds on the recorded menu, re-checking after every change.
  bool wait_until(const std::function<bool(const Headless_tray&)>& check,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  Tray_item append(std::optional<Tray_item> parent, bool separator, std::string_view title,
                   std::string_view tooltip);
  void change(Tray_item item, const std::function<void(Entry&)>& edit);

  mutable std::recursive_mutex mutex_;
  mutable std::condition_variable_any changed_;
  bool quitting_ = false;
  std::vector<std::uint8_t> icon_;
  std::string tooltip_;
  std::vector<Entry> entries_;
  std::map<std::uint32_t, std::function<void()>> handlers_;
};

}  // namespace trellivo
