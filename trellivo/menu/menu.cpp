#include "trellivo/menu/menu.h"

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

std::string Tray_menu::working_on_prefix() const { return parts_.translations.T("Working on") + ": "; }

void Tray_menu::create_items() {
  auto& tray = parts_.tray;
  auto T = [&](std::string_view key) { return parts_.translations.T(key); };
  Menu_items m;
  m.mConnected = tray.add_item(T("Offline"), T("Not connected to the server"));
  m.mTasks = tray.add_item(T("TODO") + ": ", T("Your next tasks"));
  m.mNewTask = tray.add_item(T("New task"), T("Add a new task to your TODO list"));
  m.mWorkingOn = tray.add_item(working_on_prefix(), T("Information about the project you are working on"));
  tray.set_enabled(m.mWorkingOn, false);
  tray.add_separator();
  m.mWeb = tray.add_item(T("Open web app"), T("Open the web app"));
  m.mBefore = tray.add_item(T("Just finished working on"), T("Notify of the project you just finished working on"));
  tray.set_enabled(m.mBefore, false);
  m.mNow = tray.add_item(T("Now working on"), T("Notify of the project you are working on"));
  tray.set_enabled(m.mNow, false);
  m.mMon = tray.add_item(T("App monitoring"), T("Show the applications being monitored"));
  for (std::size_t nb = 0; nb < category_count; ++nb) {
    const std::string_view name = nb < parts_.category_names.size() ? parts_.category_names[nb] : "";
    const auto item = tray.add_sub_item(m.mMon, name, name);
    tray.set_enabled(item, false);
    m.mMon_items.push_back(item);
  }
  m.mQuit = tray.add_item(T("Quit"), T("Quit the application"));

  const std::pair<Tray_item, Fixed> clickable[] = {{m.mWorkingOn, Fixed::working_on},
                                                    {m.mNewTask, Fixed::new_task},
                                                    {m.mWeb, Fixed::web},
                                                    {m.mConnected, Fixed::connected},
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
  while (const auto click = fixed_clicks_.take()) handle(*click);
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
    case Fixed::quit:
      if (!quit_asked_) {
        quit_asked_ = true;
        parts_.tray.quit();
      }
      parts_.life.exit_process(0);
      break;
  }
}

// A failure is logged and the loop goes on: Quit and the other items must keep working.
void Tray_menu::open_web_app(std::string_view path) {
  const auto url = normalise_url(web_app_address(parts_.target_server(), path));
  if (!url) {
    parts_.log.Error(url.error());
    return;
  }
  if (const auto opened = parts_.open_browser(*url); !opened) parts_.log.Error(opened.error());
}

void Tray_menu::rebuild_menu() {
  const auto& m = items();
  auto& tray = parts_.tray;
  auto T = [&](std::string_view key) { return parts_.translations.T(key); };
  auto retitle = [&](Tray_item item, const std::string& title, const std::string& tooltip) {
    tray.set_title(item, title);
    tray.set_item_tooltip(item, tooltip);
  };
  retitle(m.mConnected, T("Offline"), T("Not connected to the server"));
  retitle(m.mTasks, T("TODO") + ": ", T("Your next tasks"));
  retitle(m.mNewTask, T("New task"), T("Add a new task to your TODO list"));
  retitle(m.mWeb, T("Open web app"), T("Open the web app"));
  retitle(m.mBefore, T("Just finished working on"), T("Notify of the project you just finished working on"));
  retitle(m.mNow, T("Now working on"), T("Notify of the project you are working on"));
  retitle(m.mMon, T("App monitoring"), T("Show the applications being monitored"));
  retitle(m.mQuit, T("Quit"), T("Quit the application"));
  retitle(m.mWorkingOn, working_on_prefix(), T("Information about the project you are working on"));
  for (std::size_t nb = 0; nb < m.mMon_items.size() && nb < parts_.category_names.size(); ++nb) {
    const auto name = T(parts_.category_names[nb]);
    retitle(m.mMon_items[nb], name, name);
  }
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
