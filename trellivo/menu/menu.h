#pragma once
// The tray menu: the fixed items and their click loop, re-translation, the category items, the
// working-on item, and the favourite and task sub-items with one click task each.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/logger.h"
#include "trellivo/menu/click_inbox.h"
#include "trellivo/menu/notification_outbox.h"
#include "trellivo/menu/working_on.h"
#include "trellivo/platform/tray.h"
#include "trellivo/shell/bounded_queue.h"
#include "trellivo/shell/lifecycle.h"
#include "trellivo/shell/translations.h"
#include "wire/TRVX/apps_list.h"
#include "wire/TRVX/event.h"
#include "wire/TRVX/favorite.h"
#include "wire/TRVX/notification.h"
#include "wire/TRVX/project.h"

namespace trellivo {

inline constexpr std::size_t category_count = 26;

struct Menu_parts {
  Tray& tray;
  Translations& translations;
  Logger& log;
  Lifecycle& life;
  Bounded_queue<TRVX::Notification>& notifs_stream_writes;
  std::function<std::int64_t()> now_s;  // whole seconds since 1970
  std::function<std::expected<void, Error>(const std::string& url)> open_browser;
  std::function<std::string()> target_server;  // empty until the connection names a server
  std::span<const std::string_view> category_names;  // indexed by category number
  // Pauses or resumes tracking; the pause item calls it. Empty: the item does nothing.
  std::function<void(bool paused)> set_paused = {};
};

// The items other modules change, valid once the menu is built.
struct Menu_items {
  Tray_item mConnected, mTasks, mNewTask, mWorkingOn, mWeb, mBefore, mNow, mMon, mPause, mQuit;
  std::vector<Tray_item> mMon_items;
};

class Tray_menu {
 public:
  explicit Tray_menu(Menu_parts parts);
  // Ends the click loop and every item's task, and waits for browser launches still running (the
  // process itself never gets here).
  ~Tray_menu();
  Tray_menu(const Tray_menu&) = delete;
  Tray_menu& operator=(const Tray_menu&) = delete;

  // Builds the menu, then handles clicks on the fixed items until the menu is destroyed.
  void build_menu();

  // The calls below wait until the menu is built.
  const Menu_items& items();
  void rebuild_menu();
  void refresh_categories(const std::vector<std::optional<TRVX::App_info>>& monitored);
  void update_working_on_menu(const TRVX::Event& event);
  void add_fav(const TRVX::Favorite& fav);
  void add_task(const TRVX::Project& task);
  void stop_working_on();
  // Shows whether tracking is paused: the pause item's texts and the tray's title. Never waits;
  // before the menu is built the state is kept for the build.
  void show_paused(bool paused);

  Working_on_state working_on() const { return working_on_.snapshot(); }

 private:
  enum class Fixed { working_on, new_task, web, connected, pause, quit };
  enum class Pick { just_finished, now };
  struct Fav_entry {
    std::string name;
    Tray_item before, now;
    std::unique_ptr<Click_inbox<Pick>> inbox;
  };

  void create_items();
  void handle(Fixed click);
  void open_web_app(std::string_view path);
  void click_working_on();
  void click_pause();
  void show_pause_locked();
  void fav_task(const TRVX::Favorite& fav, Click_inbox<Pick>& inbox);
  void task_task(const std::string& label, Click_inbox<bool>& inbox);
  void send(const std::vector<TRVX::Notification>& notifications);
  std::string working_on_prefix() const;
  std::string fixed_title(std::string_view key, bool colon) const;

  Menu_parts parts_;
  Working_on working_on_;
  Notification_outbox outbox_{parts_.notifs_stream_writes};

  std::mutex built_mutex_;
  std::condition_variable built_cv_;
  bool built_ = false;
  bool loop_ended_ = false;
  Menu_items items_;

  Click_inbox<Fixed> fixed_clicks_;
  // Browser launches still running; the menu outlives them.
  std::mutex launches_mutex_;
  std::condition_variable launches_done_;
  int launches_running_ = 0;
  bool quit_asked_ = false;
  std::mutex categories_mutex_;
  // The pause state shown, and the pause item once it exists.
  std::mutex pause_mutex_;
  bool paused_ = false;
  std::optional<Tray_item> pause_item_;
  // One pick's title change and notifications go out together, in the order decided.
  std::mutex pick_mutex_;

  std::mutex favs_mutex_;
  std::vector<Fav_entry> favs_;
  std::vector<std::unique_ptr<Click_inbox<bool>>> task_inboxes_;
  std::vector<std::jthread> item_tasks_;
};

// The first bytes of a task's name shown as its label: at most 20, cut back to the last whole
// UTF-8 character so that the label stays valid text.
std::string task_label(std::string_view name);

}  // namespace trellivo
