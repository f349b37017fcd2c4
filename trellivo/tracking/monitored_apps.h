#pragma once
// The applications the user wants monitored in detail, by name or by whole category.
// The list and its map are built whole and published together as one immutable snapshot.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/logger.h"
#include "wire/QARTA/window_info.h"
#include "wire/TRVX/apps_list.h"

namespace trellivo {

using App_entries = std::vector<std::optional<TRVX::App_info>>;

struct Monitored_apps_snapshot {
  App_entries monitored_apps_list;
  std::unordered_map<std::string, TRVX::App_info> monitored_apps_map;
};

// Whether the window belongs to an application of the snapshot: a "*" entry of the window's
// category (taken as 16 bits), or an entry named exactly like the window's owner.
bool is_a_monitored_app(const Monitored_apps_snapshot& apps, const QARTA::Window_info& window);

class Monitored_apps {
 public:
  // The menu's refresh of its category items, called with every newly published list
  // (only the entries whose category has a name).
  using Category_refresh = std::function<void(const App_entries&)>;

  Monitored_apps(Logger& log, Category_refresh refresh_categories);

  // Replaces the monitored applications; a missing list (null) is ignored.
  void udpate_monitored_apps(const TRVX::Apps_list* apps_list);

  // One consistent view of the list and map; stays valid while later lists are published.
  std::shared_ptr<const Monitored_apps_snapshot> snapshot() const;

  bool is_a_monitored_app(const QARTA::Window_info& window) const;

  // Counts the published lists, so that the tracker notices a new one without taking the lock.
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

 private:
  Logger& log_;
  Category_refresh refresh_categories_;
  mutable std::mutex mutex_;
  std::shared_ptr<const Monitored_apps_snapshot> current_;
  std::atomic<std::uint64_t> generation_{0};
};

}  // namespace trellivo
