#include "trellivo/tracking/set_aside_name.h"

#include <chrono>
#include <cstdio>

namespace trellivo {

std::string set_aside_name(const std::string& path, std::int64_t now_seconds) {
  using namespace std::chrono;
  const sys_seconds when{seconds(now_seconds)};
  const auto day = floor<days>(when);
  const year_month_day date{day};
  const hh_mm_ss clock{when - day};
  char text[64];
  std::snprintf(text, sizeof text, "%04d%02u%02u-%02ld%02ld%02ld", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long>(clock.hours().count()), static_cast<long>(clock.minutes().count()),
                static_cast<long>(clock.seconds().count()));
  return path + ".damaged-" + text;
}

}  // namespace trellivo
