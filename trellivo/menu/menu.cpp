#include "trellivo/menu/menu.h"

#include "base/thread_guard.h"

#include "trellivo/menu/format_duration.h"
#include "trellivo/menu/web_address.h"

namespace trellivo {

Tray_menu::Tray_menu(Menu_parts parts) : parts_(std::move(parts)) {}

Tray_menu::~Tray_menu() {
  fixed_clicks_.close();
  {
    std::unique_lock lock(built_mutex_);
    built_cv_.wait(lock, [&] { return !built_ || loop_ended_; });
  }
  {
    std::unique_lock lock(launches_mutex_);
    launches_done_.wait(lock, [&] { return launches_running_ == 0; });
  }
  std::lock_guard lock(favs_mutex_);
  for (auto& fav : favs_) fav.inbox->close();
  for (auto& inbox : task_inboxes_) inbox->close();
  item_tasks_.clear();  // joins
}

const Menu_items& Tray_menu::items() {
  std::unique_lock lock(built_mutex_);
  built_cv_.wait(lock, [&] { return built_; });
  return items_;
}

std::string Tray_menu::working_on_prefix() const { return fixed_title("Working on", true); }

namespace {

// The fixed items' texts, in menu order; a title with a colon gets ": " after its text.
struct Fixed_text {
  Tray_item Menu_items::*item;
  std::string_view title;
  std::string_view tooltip;
  bool colon = false;
};

// The pause item's texts while tracking runs, and while it is paused.
constexpr Fixed_text pause_text{&Menu_items::mPause, "Pause tracking", "Record nothing until you resume"};
constexpr Fixed_text resume_text{&Menu_items::mPause, "Resume tracking", "Record your activities again"};

constexpr Fixed_text fixed_texts[] = {
    {&Menu_items::mConnected, "Offline", "Not connected to the server"},
    {&Menu_items::mTasks, "TODO", "Your next tasks", true},
    {&Menu_items::mNewTask, "New task", "Add a new task to your TODO list"},
    {&Menu_items::mWorkingOn, "Working on", "Information about the project you are working on", true},
    {&Menu_items::mWeb, "Open web app", "Open the web app"},
    {&Menu_items::mBefore, "Just finished working on", "Notify of the project you just finished working on"},
    {&Menu_items::mNow, "Now working on", "Notify of the project you are working on"},
    {&Menu_items::mMon, "App monitoring", "Show the applications being monitored"},
    pause_text,
    {&Menu_items::mQuit, "Quit", "Quit the application"},
};

constexpr std::string_view tray_title = "Trellivo";

}  // namespace

std::string Tray_menu::fixed_title(std::string_view key, bool colon) const {
  std::string title = parts_.translations.T(key);
  if (colon) title += ": ";
  return title;
}

void Tray_menu::create_items() {
  auto& tray = parts_.tray;
  Menu_items m;
  for (const auto& text : fixed_texts) {
    if (text.item == &Menu_items::mPause) {
      // Created and first shown under the lock, so that no change of the state is missed.
      std::lock_guard lock(pause_mutex_);
      m.mPause = tray.add_item("", "");
      pause_item_ = m.mPause;
      show_pause_locked();
      continue;
    }
    const Tray_item item = tray.add_item(fixed_title(text.title, text.colon), parts_.translations.T(text.tooltip));
    m.*text.item = item;
    if (text.item == &Menu_items::mWorkingOn) {
      tray.set_enabled(item, false);
      tray.add_separator();
    } else if (text.item == &Menu_items::mBefore || text.item == &Menu_items::mNow) {
      tray.set_enabled(item, false);
    } else if (text.item == &Menu_items::mMon) {
      for (std::size_t nb = 0; nb < category_count; ++nb) {
        const std::string_view name = nb < parts_.category_names.size() ? parts_.category_names[nb] : "";
        const auto category = tray.add_sub_item(item, name, name);
        tray.set_enabled(category, false);
        m.mMon_items.push_back(category);
      }
    }
  }

  const std::pair<Tray_item, Fixed> clickable[] = {{m.mWorkingOn, Fixed::working_on},
                                                    {m.mNewTask, Fixed::new_task},
                                                    {m.mWeb, Fixed::web},
                                                    {m.mConnected, Fixed::connected},
                                                    {m.mPause, Fixed::pause},
                                                    {m.mQuit, Fixed::quit}};
  for (const auto& [item, click] : clickable) {
    tray.on_click(item, [this, click] { fixed_clicks_.push(click); });
  }

  std::lock_guard lock(built_mutex_);
  items_ = std::move(m);
  built_ = true;
  built_cv_.notify_all();
}

void Tray_menu::build_menu() {
  create_items();
  // A click whose handling throws is logged and the loop goes on: Quit must keep working.
  while (const auto click = fixed_clicks_.take()) run_guarded(parts_.log, "menu click loop", [&] { handle(*click); });
  std::lock_guard lock(built_mutex_);
  loop_ended_ = true;
  built_cv_.notify_all();
}

void Tray_menu::handle(Fixed click) {
  switch (click) {
    case Fixed::working_on:
      click_working_on();
      break;
    case Fixed::new_task:
      open_web_app(new_task_path);
      break;
    case Fixed::web:
    case Fixed::connected:
      open_web_app(app_path);
      break;
    case Fixed::pause:
      click_pause();
      break;
    case Fixed::quit:
      if (!quit_asked_) {
        quit_asked_ = true;
        parts_.tray.quit();
      }
      parts_.life.exit_process(0);
      break;
  }
}

// A failure is logged and the loop goes on: Quit and the other items must keep working. The
// launcher may wait as long as the browser it started runs, so it runs beside the click loop.
void Tray_menu::open_web_app(std::string_view path) {
  const auto url = normalise_url(web_app_address(parts_.target_server(), path));
  if (!url) {
    parts_.log.Error(url.error());
    return;
  }
  std::lock_guard lock(launches_mutex_);
  ++launches_running_;
  std::thread([this, url = *url] {
    run_guarded(parts_.log, "browser launch", [&] {
      if (const auto opened = parts_.open_browser(url); !opened) parts_.log.Error(opened.error());
    });
    std::lock_guard lock(launches_mutex_);
    --launches_running_;
    launches_done_.notify_all();
  }).detach();
}

void Tray_menu::rebuild_menu() {
  const auto& m = items();
  auto& tray = parts_.tray;
  // Titles and tooltips only: enabled states, sub-items and the separator stay as they are.
  for (const auto& text : fixed_texts) {
    if (text.item == &Menu_items::mPause) {
      std::lock_guard lock(pause_mutex_);
      show_pause_locked();
      continue;
    }
    tray.set_title(m.*text.item, fixed_title(text.title, text.colon));
    tray.set_item_tooltip(m.*text.item, parts_.translations.T(text.tooltip));
  }
  for (std::size_t nb = 0; nb < m.mMon_items.size() && nb < parts_.category_names.size(); ++nb) {
    const auto name = parts_.translations.T(parts_.category_names[nb]);
    tray.set_title(m.mMon_items[nb], name);
    tray.set_item_tooltip(m.mMon_items[nb], name);
  }
}

void Tray_menu::show_paused(bool paused) {
  std::lock_guard lock(pause_mutex_);
  paused_ = paused;
  if (pause_item_) show_pause_locked();
}

void Tray_menu::show_pause_locked() {
  const Fixed_text& text = paused_ ? resume_text : pause_text;
  auto& tray = parts_.tray;
  tray.set_title(*pause_item_, fixed_title(text.title, false));
  tray.set_item_tooltip(*pause_item_, parts_.translations.T(text.tooltip));
  tray.set_tooltip(paused_ ? std::string(tray_title) + " - " + parts_.translations.T("Tracking paused")
                           : std::string(tray_title));
}

void Tray_menu::click_pause() {
  bool paused = false;
  {
    std::lock_guard lock(pause_mutex_);
    paused = paused_;
  }
  if (parts_.set_paused) parts_.set_paused(!paused);
}

void Tray_menu::refresh_categories(const std::vector<std::optional<TRVX::App_info>>& monitored) {
  const auto& m = items();
  std::vector<bool> enabled(m.mMon_items.size(), false);
  for (const auto& entry : monitored) {
    // Categories beyond the known ones have no item to show them.
    if (entry && entry->App_cat_nb < enabled.size()) enabled[entry->App_cat_nb] = true;
  }
  // Each item is set once to its final state, so two refreshes cannot interleave into a mix.
  std::lock_guard lock(categories_mutex_);
  for (std::size_t nb = 0; nb < enabled.size(); ++nb) parts_.tray.set_enabled(m.mMon_items[nb], enabled[nb]);
}

void Tray_menu::update_working_on_menu(const TRVX::Event& event) {
  const auto& m = items();
  const auto started = working_on_.snapshot().cur_act_start_s;
  // With no work going on there is no start to count from: the document alone.
  if (started < 1) {
    parts_.tray.set_title(m.mWorkingOn, event.Doc_name);
    return;
  }
  const auto elapsed = std::max<std::int64_t>(0, parts_.now_s() - started);
  parts_.tray.set_title(m.mWorkingOn, event.Doc_name + " (" + format_duration(elapsed) + ")");
}

}  // namespace trellivo
