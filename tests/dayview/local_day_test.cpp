// Local days cut by the process's time zone, on ordinary days and on those the clock changes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "dayview/local_day.h"
#include "tests/dayview/day_fixture.h"
#include "tests/dayview/in_zone.h"

namespace trellivo::dayview {
namespace {

using namespace day_fixture;

TEST(Timeline_day, LocalDaysFollowTheClock) {
  const struct {
    const char* zone;
    const char* date;
    std::int64_t start;
    std::int64_t hours;
    std::int64_t clock_after_three_hours;  // where the clock stands three real hours after midnight
  } cases[] = {
      {"UTC", "2026-03-10", march_10, 24, 3 * hour},
      {"Europe/Berlin", "2026-03-29", 1774738800, 23, 4 * hour},  // 02:00 jumps to 03:00
      {"Europe/Berlin", "2026-10-25", 1792879200, 25, 2 * hour},  // 03:00 goes back to 02:00
      {"UTC", "2024-02-29", 1709164800, 24, 3 * hour},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.date);
    in_zone(c.zone, [&] {
      auto day = local_day(c.date);
      ASSERT_TRUE(day) << day.error().message;
      EXPECT_EQ(day->start_s, c.start);
      EXPECT_EQ(day->end_s - day->start_s, c.hours * hour);
      ASSERT_EQ(day->hours.size(), static_cast<std::size_t>(c.hours + 1));
      EXPECT_EQ(day->hours[3].clock_s, c.clock_after_three_hours);
      EXPECT_EQ(day->hours.back().at, day->end_s);
      EXPECT_EQ(local_day_of(c.start + 5).date, c.date);
      EXPECT_EQ(local_day_of(day->end_s - 1).date, c.date);
    });
  }
}

TEST(Timeline_day, RejectsWhatIsNotACalendarDate) {
  const struct {
    const char* text;
    Date_refusal refusal;
  } cases[] = {
      {"", Date_refusal::malformed},           {"2026-3-10", Date_refusal::malformed},
      {"2026-03-1", Date_refusal::malformed},  {"2026/03/10", Date_refusal::malformed},
      {"2026-03-10x", Date_refusal::malformed}, {" 2026-03-10", Date_refusal::malformed},
      {"20260310", Date_refusal::malformed},   {"+026-03-10", Date_refusal::malformed},
      {"2026--3-10", Date_refusal::malformed}, {"yyyy-mm-dd", Date_refusal::malformed},
      {"2026-13-01", Date_refusal::no_such_date}, {"2026-00-10", Date_refusal::no_such_date},
      {"2026-02-29", Date_refusal::no_such_date}, {"2026-04-31", Date_refusal::no_such_date},
      {"1969-12-31", Date_refusal::no_such_date}, {"2026-03-00", Date_refusal::no_such_date},
  };
  for (const auto& c : cases) {
    const auto day = local_day(c.text);
    ASSERT_FALSE(day) << "'" << c.text << "'";
    EXPECT_EQ(day.error().refusal, c.refusal) << "'" << c.text << "': " << day.error().message;
  }
}

}  // namespace
}  // namespace trellivo::dayview
