#include "trellivo/platform/tray_headless.h"

#include <thread>

namespace trellivo {

void Headless_tray::run(std::function<void()> on_ready, std::function<void()> on_exit) {
  std::thread(std::move(on_ready)).detach();
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return quitting_; });
  }
  if (on_exit) on_exit();
}

void Headless_tray::quit() {
  std::lock_guard lock(mutex_);
  quitting_ = true;
  changed_.notify_all();
}

void Headless_tray::set_icon(std::span<const std::uint8_t> ico_bytes) {
  std::lock_guard lock(mutex_);
  icon_.assign(ico_bytes.begin(), ico_bytes.end());
  changed_.notify_all();
}

void Headless_tray::set_tooltip(std::string_view text) {
  std::lock_guard lock(mutex_);
  tooltip_ = text;
  changed_.notify_all();
}

Tray_item Headless_tray::append(std::optional<Tray_item> parent, bool separator, std::string_view title,
                                std::string_view tooltip) {
  std::lock_guard lock(mutex_);
  const Tray_item item{static_cast<std::uint32_t>(entries_.size() + 1)};
  entries_.push_back(Entry{item, parent, separator, std::string(title), std::string(tooltip), true});
  changed_.notify_all();
  return item;
}

Tray_item Headless_tray::add_item(std::string_view title, std::string_view tooltip) {
  return append(std::nullopt, false, title, tooltip);
}

Tray_item Headless_tray::add_sub_item(Tray_item parent, std::string_view title, std::string_view tooltip) {
  return append(parent, false, title, tooltip);
}

void Headless_tray::add_separator() { append(std::nullopt, true, "", ""); }

void Headless_tray::change(Tray_item item, const std::function<void(Entry&)>& edit) {
  std::lock_guard lock(mutex_);
  if (item.id == 0 || item.id > entries_.size()) return;
  edit(entries_[item.id - 1]);
  changed_.notify_all();
}

void Headless_tray::set_title(Tray_item item, std::string_view title) {
  change(item, [&](Entry& e) { e.title = title; });
}

void Headless_tray::set_item_tooltip(Tray_item item, std::string_view tooltip) {
  change(item, [&](Entry& e) { e.tooltip = tooltip; });
}

void Headless_tray::set_enabled(Tray_item item, bool enabled) {
  change(item, [&](Entry& e) { e.enabled = enabled; });
}

void Headless_tray::on_click(Tray_item item, std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  handlers_[item.id] = std::move(handler);
}

std::vector<Headless_tray::Entry> Headless_tray::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

Headless_tray::Entry Headless_tray::entry(Tray_item item) const {
  std::lock_guard lock(mutex_);
  if (item.id == 0 || item.id > entries_.size()) return {};
  return entries_[item.id - 1];
}

std::vector<Headless_tray::Entry> Headless_tray::children(Tray_item parent) const {
  std::lock_guard lock(mutex_);
  std::vector<Entry> found;
  for (const auto& e : entries_) {
    if (e.parent == parent) found.push_back(e);
  }
  return found;
}

std::string Headless_tray::tooltip() const {
  std::lock_guard lock(mutex_);
  return tooltip_;
}

std::vector<std::uint8_t> Headless_tray::icon() const {
  std::lock_guard lock(mutex_);
  return icon_;
}

bool Headless_tray::quit_requested() const {
  std::lock_guard lock(mutex_);
  return quitting_;
}

bool Headless_tray::click(Tray_item item) {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    if (item.id == 0 || item.id > entries_.size() || !entries_[item.id - 1].enabled) return false;
    const auto found = handlers_.find(item.id);
    if (found == handlers_.end() || !found->second) return false;
    handler = found->second;
  }
  handler();
  return true;
}

bool Headless_tray::wait_until(const std::function<bool(const Headless_tray&)>& check,
                               std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return check(*this); });
}

std::unique_ptr<Tray> make_headless_tray() { return std::make_unique<Headless_tray>(); }

}  // namespace trellivo
