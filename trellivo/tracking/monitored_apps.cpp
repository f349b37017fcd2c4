/*
 * Builds and publishes immutable snapshots of the monitored applications and answers whether a
 * window matches one. udpate_monitored_apps builds the list and its name map outside the lock,
 * swaps the shared pointer under the mutex and bumps the generation counter. It then hands the
 * entries with a category name to the menu's refresh callback. Readers copy the pointer under the
 * same mutex and keep their snapshot alive for as long as they hold it.
 */
#include "trellivo/tracking/monitored_apps.h"

#include "categories/categories.h"

namespace trellivo {

namespace {

// An entry with this name stands for every application of its category.
constexpr std::string_view category_entry_name = "*";

// Not make_shared: it compares type_info, whose inline operator== the static mingw-w64 link
// then finds twice (GCC bug 110572).
std::shared_ptr<const Monitored_apps_snapshot> build_snapshot(const App_entries& entries) {
  std::shared_ptr<Monitored_apps_snapshot> built(new Monitored_apps_snapshot);
  built->monitored_apps_list = entries;
  for (const auto& entry : entries) {
    // Empty entries are left out of the map; of two entries with one name, the later one wins.
    if (entry) built->monitored_apps_map.insert_or_assign(entry->App_name, *entry);
  }
  return built;
}

// Entries without a category name (above 25) still match, but have no name and no menu item.
App_entries with_category_names(const App_entries& entries) {
  App_entries named;
  for (const auto& entry : entries) {
    if (entry && category_name(entry->App_cat_nb)) named.push_back(entry);
  }
  return named;
}

std::string category_names(const App_entries& entries) {
  std::string names;
  for (const auto& entry : entries) {
    // Valid only for entries kept by with_category_names, whose category names are all present;
    // each name ends with a space.
    names += *category_name(entry->App_cat_nb);
    names += ' ';
  }
  return names;
}

}  // namespace

bool is_a_monitored_app(const Monitored_apps_snapshot& apps, const QARTA::Window_info& window) {
  // The whole-category entries are checked first, by a linear scan of the list, then the owner's
  // name is looked up in the map.
  const auto category = static_cast<std::uint16_t>(window.App_cat_nb);
  for (const auto& entry : apps.monitored_apps_list) {
    if (entry && entry->App_cat_nb == category && entry->App_name == category_entry_name) return true;
  }
  static const std::string no_owner;
  // A window with no owner is looked up under the empty no_owner name.
  const std::string& owner = window.Owner ? window.Owner->Name : no_owner;
  return apps.monitored_apps_map.contains(owner);
}

// Starts from an empty snapshot, so snapshot never returns null.
Monitored_apps::Monitored_apps(Logger& log, Category_refresh refresh_categories)
    : log_(log),
      refresh_categories_(std::move(refresh_categories)),
      current_(new Monitored_apps_snapshot) {}

void Monitored_apps::udpate_monitored_apps(const TRVX::Apps_list* apps_list) {
  if (!apps_list) return;
  // Built before the lock, so readers wait only for the pointer swap.
  auto published = build_snapshot(apps_list->Apps_info);
  {
    std::lock_guard lock(mutex_);
    current_ = published;
  }
  // Bumped after the swap with release order: a reader that sees the new count through
  // generation's acquire load then finds this snapshot or a later one.
  generation_.fetch_add(1, std::memory_order_release);
  const auto shown = with_category_names(published->monitored_apps_list);
  // Called outside the lock, with only the entries whose category has a name.
  if (refresh_categories_) refresh_categories_(shown);
  log_.Debug("Updated monitored app categories: ", category_names(shown));
}

std::shared_ptr<const Monitored_apps_snapshot> Monitored_apps::snapshot() const {
  std::lock_guard lock(mutex_);
  // Copying the pointer under the lock keeps an old snapshot alive for its readers while a new one
  // is published.
  return current_;
}

bool Monitored_apps::is_a_monitored_app(const QARTA::Window_info& window) const {
  // The snapshot lives until this call returns, even if a new list is published meanwhile.
  return trellivo::is_a_monitored_app(*snapshot(), window);
}

}  // namespace trellivo
