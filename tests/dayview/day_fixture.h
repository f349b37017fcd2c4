#pragma once
// A day and the events of a morning around it, shared by the page's tests and the server's
// `timeline` command tests, which must write the same page.
#include <cstdint>
#include <string>
#include <vector>

#include "dayview/local_day.h"
#include "wire/TRVX/event.h"

namespace trellivo::day_fixture {

inline constexpr std::int64_t march_10 = 1773100800;  // 2026-03-10 00:00 UTC
inline constexpr std::int64_t hour = 3600;

// 2026-03-10 on a clock at UTC, built by hand so the page does not depend on the test's zone.
inline dayview::Timeline_day utc_day() {
  dayview::Timeline_day day{"2026-03-10", march_10, march_10 + 24 * hour, {}};
  for (int h = 0; h <= 24; ++h) day.hours.push_back({march_10 + h * hour, h * hour});
  return day;
}

inline TRVX::Event event(std::int64_t start, std::int64_t duration, std::string app, std::uint16_t category,
                         std::string doc) {
  TRVX::Event e;
  e.Timestamp_s = start;
  e.Duration_s = duration;
  e.End_s = start + duration;
  e.Object_type = 3;
  e.App_cat_nb = category;
  e.App_name = std::move(app);
  e.Doc_name = std::move(doc);
  return e;
}

inline const std::string hostile_title = "</svg><script>alert(1)</script>";
inline const std::string hostile_app = "<b>\"x\"&'y'</b>";

// A morning, with what crosses either midnight and what lies on other days.
inline std::vector<TRVX::Event> fixture() {
  return {
      event(march_10 + 9 * hour, 30 * 60, "Editor", 5, "plan.md"),
      event(march_10 + 9 * hour + 30 * 60, 10 * 60, "Editor", 5, "main.cpp"),
      event(march_10 + 9 * hour + 40 * 60, 20 * 60, "Browser", 1, "Docs"),
      event(march_10 - 10 * 60, 20 * 60, "Browser", 1, "Late reading"),    // 23:50 the day before
      event(march_10 + 24 * hour - 5 * 60, 15 * 60, "Mail", 3, "Inbox"),    // into the next day
      event(march_10 + 11 * hour, 7 * 60, hostile_app, 40, hostile_title),  // no category name
      event(march_10 - 2 * hour, 30 * 60, "Yesterday only", 2, "old chat"),
      event(march_10 + 25 * hour, 30 * 60, "Tomorrow only", 2, "new chat"),
      event(march_10 + 12 * hour, 0, "Zero length", 2, "nothing"),
      event(march_10 + 12 * hour, -60, "Negative length", 2, "nothing"),
  };
}

}  // namespace trellivo::day_fixture
