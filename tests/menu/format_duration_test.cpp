#include "trellivo/menu/format_duration.h"

#include <gtest/gtest.h>

namespace trellivo {
namespace {

TEST(Format_duration_test, PadsToTwoDigitsAndLetsHoursGrow) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "00h00m00s"}, {59, "00h00m59s"}, {3725, "01h02m05s"}, {360000, "100h00m00s"}, {86399, "23h59m59s"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(format_duration(seconds), text) << seconds;
}

}  // namespace
}  // namespace trellivo
