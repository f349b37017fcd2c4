// The live table prints texts that clients sent: nothing in them may reach the terminal as a
// control sequence, and cutting them to a column must never split a UTF-8 sequence.
#include "server/event_table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace trellivo::server {
namespace {

struct Cell_case {
  const char* name;
  std::string text;
  std::size_t width;
  std::string expected;
};

class Terminal_cell : public testing::TestWithParam<Cell_case> {};

TEST_P(Terminal_cell, IsSafeAndExactlyAsWideAsItsColumn) {
  const auto& c = GetParam();
  EXPECT_EQ(terminal_cell(c.text, c.width), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Terminal_cell,
    testing::Values(
        Cell_case{"short_is_padded", "main.cpp", 10, "main.cpp  "},
        Cell_case{"exact_fit_is_not_cut", "abcde", 5, "abcde"},
        Cell_case{"long_is_cut_with_a_mark", "abcdef", 5, "abcd~"},
        Cell_case{"escape_sequence_loses_its_escape", "\x1b[2Jred\x1b]0;title\x07", 20, "[2Jred]0;title      "},
        Cell_case{"line_breaks_and_tabs_dropped", "a\r\nb\tc", 5, "abc  "},
        Cell_case{"delete_dropped", "a\x7f" "b", 3, "ab "},
        Cell_case{"c1_csi_dropped", "a\xc2\x9b" "31mb", 8, "a31mb   "},
        Cell_case{"bidi_override_dropped", "doc\xe2\x80\xaetxt.exe", 12, "doctxt.exe  "},
        Cell_case{"cut_counts_code_points_not_bytes", "\xc3\xa9t\xc3\xa9 \xc3\xa0 Lyon", 6, "\xc3\xa9t\xc3\xa9 \xc3\xa0~"},
        Cell_case{"four_byte_character_kept_whole", "\xf0\x9f\x93\x8a sheet", 4, "\xf0\x9f\x93\x8a s~"},
        Cell_case{"invalid_byte_replaced", "a\xff" "b", 4, "a\xef\xbf\xbd" "b "},
        Cell_case{"truncated_sequence_replaced", "ab\xe2\x82", 5, "ab\xef\xbf\xbd\xef\xbf\xbd "},
        Cell_case{"overlong_slash_replaced", "\xc0\xaf", 2, "\xef\xbf\xbd\xef\xbf\xbd"},
        Cell_case{"surrogate_replaced", "\xed\xa0\x80", 3, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        Cell_case{"control_after_the_last_place_does_not_cut", "abcd\x1b", 4, "abcd"},
        Cell_case{"empty", "", 3, "   "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Follow_row, ShowsLocalStartLengthApplicationAndDocument) {
  setenv("TZ", "UTC0", 1);
  tzset();
  TRVX::Event e;
  e.Timestamp_s = 1'765'000'000;  // 2025-12-06 05:46:40 UTC
  e.Duration_s = 3725;
  e.App_name = "Visual Studio Code";
  e.Doc_name = "main.cpp - trellivo\x1b[0m";
  EXPECT_EQ(follow_row(e), "12-06 05:46:40  1:02:05 Visual Studio Code   main.cpp - trellivo[0m\n");

  TRVX::Event stripped;  // an unmonitored activity reaches the server without names
  stripped.Timestamp_s = 1'765'000'000;
  stripped.Duration_s = 42;
  EXPECT_EQ(follow_row(stripped), "12-06 05:46:40     0:42 -                    -\n");
}

}  // namespace
}  // namespace trellivo::server
