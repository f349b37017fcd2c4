#include "trellivo/menu/working_on.h"

namespace trellivo {
namespace {

TRVX::Notification notification(std::uint16_t type, std::uint16_t cat_idx, std::uint64_t id, std::int64_t when_s,
                                const std::string& subject, const char* message) {
  TRVX::Notification n;
  n.Event_type = type;
  n.Event_cat_idx = cat_idx;
  n.Event_id = id;
  n.Timestamp_s = when_s;
  n.Subject = subject;
  n.Message = message;
  return n;
}

TRVX::Notification manual_stop_of_current(const Working_on_state& s, std::int64_t when_s) {
  return notification(stop_event_type, s.cur_cat_idx, s.cur_project_id, when_s, s.cur_project_name, "Manual stop");
}

// The working-on project's own stop is due only while work on it goes on: once stopped (the
// working-on item, or a pick under "Just finished working on"), it is not stopped again.
bool works_on_another(const Working_on_state& s, const TRVX::Favorite& fav) {
  return s.cur_project_id != 0 && s.cur_project_id != fav.Project_id && s.cur_act_start_s >= 1;
}

}  // namespace

Working_on_state Working_on::snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::vector<TRVX::Notification> Working_on::start(const TRVX::Favorite& fav, std::int64_t now_s) {
  std::lock_guard lock(mutex_);
  std::vector<TRVX::Notification> sent;
  if (works_on_another(state_, fav)) sent.push_back(manual_stop_of_current(state_, now_s - 1));
  state_.cur_cat_idx = fav.Cat_idx;
  state_.cur_project_id = fav.Project_id;
  state_.cur_project_name = fav.Name;
  state_.cur_act_start_s = now_s;
  sent.push_back(notification(start_event_type, fav.Cat_idx, fav.Project_id, now_s, fav.Name, "Manual start"));
  return sent;
}

std::vector<TRVX::Notification> Working_on::finish(const TRVX::Favorite& fav, std::int64_t now_s) {
  std::lock_guard lock(mutex_);
  std::vector<TRVX::Notification> sent;
  if (works_on_another(state_, fav)) sent.push_back(manual_stop_of_current(state_, now_s - 10));
  // The working-on project's category, as the server expects for this notice.
  sent.push_back(notification(stop_event_type, state_.cur_cat_idx, fav.Project_id, now_s, fav.Name, "Manual stop"));
  state_.cur_act_start_s = 0;
  return sent;
}

std::vector<TRVX::Notification> Working_on::stop(std::int64_t now_s) {
  std::lock_guard lock(mutex_);
  if (state_.cur_act_start_s < 1 || state_.cur_project_id == 0) return {};
  state_.cur_act_start_s = 0;
  return {manual_stop_of_current(state_, now_s)};
}

}  // namespace trellivo
