#include "trellivo/tracking/window_info_json.h"

#include <gtest/gtest.h>

namespace trellivo {
namespace {

TEST(Window_info_json, FillsFieldsWhateverTheLetterCaseOfTheKeys) {
  const auto w = decode_window_info(
      R"({"TITLE":"Report.docx - Word","curated_title":"Report","doc":"Report.docx","Url":"C:/Users/x/Report.docx",)"
      R"("app_cat_NB":8,"timestamp":-5,"duration":7,"id":9,"memoryusage":10,"is_monitored":true,"platform":"win",)"
      R"("owner":{"NAME":"Word","path":"/Device/HarddiskVolume3/word.exe","PID":4312,"bundle":"b"}})"
      "\n");
  ASSERT_TRUE(w) << w.error().message();
  EXPECT_EQ(w->Title, "Report.docx - Word");
  EXPECT_EQ(w->Curated_title, "Report");
  EXPECT_EQ(w->Doc, "Report.docx");
  EXPECT_EQ(w->URL, "C:/Users/x/Report.docx");
  EXPECT_EQ(w->App_cat_nb, 8);
  EXPECT_EQ(w->Timestamp, -5);
  EXPECT_EQ(w->Duration, 7);
  EXPECT_EQ(w->Id, 9u);
  EXPECT_EQ(w->MemoryUsage, 10u);
  EXPECT_TRUE(w->Is_monitored);
  EXPECT_EQ(w->Platform, "win");
  ASSERT_TRUE(w->Owner);
  EXPECT_EQ(w->Owner->Name, "Word");
  EXPECT_EQ(w->Owner->Path, "/Device/HarddiskVolume3/word.exe");
  EXPECT_EQ(w->Owner->Pid, 4312u);
  EXPECT_EQ(w->Owner->Bundle, "b");
}

TEST(Window_info_json, UnknownKeysAreIgnoredAndMissingOnesStayEmpty) {
  const auto w = decode_window_info(R"({"Title":"x","Extra":{"a":[1,2]},"Owner":null})" " \r\n\t");
  ASSERT_TRUE(w) << w.error().message();
  QARTA::Window_info expected;
  expected.Title = "x";
  EXPECT_EQ(*w, expected);
}

TEST(Window_info_json, RejectsAnythingButOneObjectFollowedByWhiteSpace) {
  using namespace std::string_literals;
  const std::string bad[] = {
      "",
      "   ",
      R"({"Title":"x"} {"Title":"y"})",
      R"({"Title":"x"}x)",
      R"(["Title"])",
      "null",
      "42",
      R"({"Title":"x")",
      R"({"Title":1})",
      R"({"App_cat_nb":"8"})",
      R"({"App_cat_nb":1.5})",
      R"({"App_cat_nb":9223372036854775808})",
      R"({"Id":-1})",
      R"({"Is_monitored":1})",
      R"({"Owner":"Word"})",
      R"({"Owner":{"Pid":"12"}})",
      // Every byte after the record counts, a NUL included.
      "{\"Title\":\"x\"}\0garbage"s,
      "{\"Title\":\"x\"}\n\0"s,
      "\0{\"Title\":\"x\"}"s,
      "{\"Title\":\"x\0y\"}"s,
  };
  for (const auto& text : bad) {
    const auto w = decode_window_info(text);
    EXPECT_FALSE(w) << text;
    if (!w) {
      EXPECT_FALSE(w.error().message().empty()) << text;
    }
  }
}

// A probe's output may be large (up to the run's output cap); the error line stays short.
TEST(Window_info_json, AnErrorQuotesABoundedPartOfTheText) {
  const std::string cases[] = {
      "{\"Title\":\"" + std::string(1'000'000, 'a'),
      "{\"Title\":\"" + std::string(100'000, 'a') + "\x01\"}",
      std::string(100'000, '['),
      "{\"Title\":\"" + std::string(50'000, 'a') + "\xC3\xA9" + std::string(50'000, 'b'),
  };
  for (const auto& text : cases) {
    const auto w = decode_window_info(text);
    ASSERT_FALSE(w);
    EXPECT_LE(w.error().message().size(), 400u) << w.error().message().substr(0, 400);
    EXPECT_TRUE(w.error().message().starts_with("[json.exception.")) << w.error().message().substr(0, 400);
  }
}

}  // namespace
}  // namespace trellivo
