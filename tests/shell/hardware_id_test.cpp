#include "trellivo/shell/hardware_id.h"

#include <gtest/gtest.h>

namespace trellivo {
namespace {

TEST(HardwareId, DropsExactlyOneTrailingLineFeed) {
  const std::pair<std::string, std::string> cases[] = {
      {"abc\n", "abc"}, {"abc", "abc"}, {"abc\r\n", "abc\r"}, {"abc\n\n", "abc\n"}, {" abc \n", " abc "}, {"\n", ""},
  };
  for (const auto& [output, id] : cases) EXPECT_EQ(hardware_id_from_output(output), id) << output;
}

}  // namespace
}  // namespace trellivo
