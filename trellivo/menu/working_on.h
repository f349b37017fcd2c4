#pragma once
// The project the user works on, its start, and the notifications each pick sends. The values
// sit under one lock; each pick decides and updates in one step.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "wire/TRVX/favorite.h"
#include "wire/TRVX/notification.h"

namespace trellivo {

inline constexpr std::uint16_t stop_event_type = 1;
inline constexpr std::uint16_t start_event_type = 2;

struct Working_on_state {
  std::uint64_t cur_project_id = 0;  // 0: no favourite picked yet
  std::string cur_project_name;
  std::uint16_t cur_cat_idx = 0;
  // Start of the current work in seconds since 1970; below 1 while no work is going on.
  std::int64_t cur_act_start_s = 0;
};

class Working_on {
 public:
  Working_on_state snapshot() const;

  // A pick under "Now working on": the stop of the previous project (a second before) unless it was
  // already stopped, then the start of this one; it becomes the working-on project and its work
  // starts now.
  std::vector<TRVX::Notification> start(const TRVX::Favorite& fav, std::int64_t now_s);

  // A pick under "Just finished working on": the stop of the working-on project when it is another
  // one still being worked on (ten seconds before), then the stop of the picked one. Work stops;
  // the project stays.
  std::vector<TRVX::Notification> finish(const TRVX::Favorite& fav, std::int64_t now_s);

  // The working-on item was clicked: the stop of the working-on project while work on it goes on.
  std::vector<TRVX::Notification> stop(std::int64_t now_s);

 private:
  mutable std::mutex mutex_;
  Working_on_state state_;
};

}  // namespace trellivo
