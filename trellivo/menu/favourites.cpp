// The favourite and task sub-items, each with a click task of its own, and the working-on item.
#include "trellivo/menu/menu.h"

#include "base/thread_guard.h"

namespace trellivo {

std::string task_label(std::string_view name) {
  constexpr std::size_t limit = 20;
  if (name.size() <= limit) return std::string(name);
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

// Called under pick_mutex_: the outbox takes them without waiting, in the order decided.
void Tray_menu::send(const std::vector<TRVX::Notification>& notifications) { outbox_.post(notifications); }

void Tray_menu::stop_working_on() {
  const auto& m = items();
  parts_.tray.set_title(m.mWorkingOn, working_on_prefix());
  parts_.tray.set_enabled(m.mWorkingOn, false);
}

void Tray_menu::click_working_on() {
  std::lock_guard lock(pick_mutex_);
  const auto stopped = working_on_.stop(parts_.now_s());
  stop_working_on();
  send(stopped);
}

void Tray_menu::add_fav(const TRVX::Favorite& fav) {
  const auto& m = items();
  std::lock_guard lock(favs_mutex_);
  for (const auto& known : favs_) {
    if (known.name == fav.Name) {
      parts_.log.writer().Println("Skipping duplicate favorite", fav.Name);
      return;
    }
  }
  auto& tray = parts_.tray;
  tray.set_enabled(m.mBefore, true);
  const auto before = tray.add_sub_item(m.mBefore, fav.Name, fav.Name);
  tray.set_enabled(m.mNow, true);
  const auto now = tray.add_sub_item(m.mNow, fav.Name, fav.Name);
  auto inbox = std::make_unique<Click_inbox<Pick>>();
  auto* picks = inbox.get();
  tray.on_click(before, [picks] { picks->push(Pick::just_finished); });
  tray.on_click(now, [picks] { picks->push(Pick::now); });
  favs_.push_back(Fav_entry{fav.Name, before, now, std::move(inbox)});
  item_tasks_.emplace_back([this, fav, picks] { fav_task(fav, *picks); });
}

void Tray_menu::fav_task(const TRVX::Favorite& fav, Click_inbox<Pick>& inbox) {
  const auto& m = items();
  auto& tray = parts_.tray;
  while (const auto pick = inbox.take()) {
    // A pick that throws is logged; the item keeps reacting to the next one.
    run_guarded(parts_.log, "favourite task", [&] {
      std::lock_guard lock(pick_mutex_);
      if (*pick == Pick::now) {
        tray.set_title(m.mWorkingOn, working_on_prefix() + fav.Name);
        tray.set_enabled(m.mWorkingOn, true);
        send(working_on_.start(fav, parts_.now_s()));
      } else {
        tray.set_title(m.mWorkingOn, working_on_prefix());
        tray.set_enabled(m.mWorkingOn, false);
        send(working_on_.finish(fav, parts_.now_s()));
      }
    });
  }
}

void Tray_menu::add_task(const TRVX::Project& task) {
  const auto& m = items();
  auto& tray = parts_.tray;
  tray.set_enabled(m.mTasks, true);
  const std::string label = task_label(task.Name);
  const auto item = tray.add_sub_item(m.mTasks, label, label);
  std::lock_guard lock(favs_mutex_);
  auto* clicks = task_inboxes_.emplace_back(std::make_unique<Click_inbox<bool>>()).get();
  tray.on_click(item, [clicks] { clicks->push(true); });
  item_tasks_.emplace_back([this, label, clicks] { task_task(label, *clicks); });
}

void Tray_menu::task_task(const std::string& label, Click_inbox<bool>& inbox) {
  const auto& m = items();
  while (inbox.take()) {
    run_guarded(parts_.log, "task item", [&] {
      parts_.tray.set_title(m.mTasks, parts_.translations.T("TODO") + ": " + label);
      parts_.tray.set_enabled(m.mTasks, true);
    });
  }
}

}  // namespace trellivo
