#include "base/logger.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>
#include <system_error>
#include <vector>

namespace trellivo {
namespace {

struct Captured {
  std::vector<std::string> lines;
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  Line_writer writer{[this](std::string_view s) { lines.emplace_back(s); }, [this] { return now; }};
  Logger log{writer};

  std::string body() const {
    EXPECT_EQ(lines.size(), 1u);
    return lines.empty() ? "" : lines.back().substr(20);  // after "YYYY/MM/DD hh:mm:ss "
  }
};

struct An_error {
  std::string message() const { return "boom"; }
};

TEST(Logger, LevelTemplatesAreWrittenByteForByte) {
  struct Case {
    void (*call)(Logger&);
    std::string expected;
  };
  const std::vector<Case> cases = {
      {[](Logger& l) { l.Debug("hello"); }, "\33[1m\33[3m\33[4m\33[7m[DEBUG]\33[0m hello\n"},
      {[](Logger& l) { l.Info("hello"); }, "\33[1m\33[3m\33[4m\33[7m[INFO]\33[0m hello\n"},
      {[](Logger& l) { l.Error("hello"); }, "\33[1m\33[3m\33[4m\33[7m\33[33m[ERROR] hello\33[0m\n"},
      {[](Logger& l) { l.Alert("hello"); }, "\33[1m\33[3m\33[4m\33[7m\33[31m[ALERT] hello\33[0m\n"},
      {[](Logger& l) { l.Debug(); }, "\33[1m\33[3m\33[4m\33[7m[DEBUG]\33[0m \n"},
  };
  for (const auto& c : cases) {
    Captured out;
    c.call(out.log);
    EXPECT_EQ(out.body(), c.expected);
  }
}

TEST(Logger, JoinsValuesWithASpaceOnlyBetweenTwoNonTexts) {
  struct Case {
    std::string message;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {join_message("Size=", 12), "Size=12"},
      {join_message(3, 4), "3 4"},
      {join_message("a", "b"), "ab"},
      {join_message("Attempt nb: ", 2, An_error{}), "Attempt nb: 2 boom"},
      {join_message("Issue writing", An_error{}, nil), "Issue writingboom <nil>"},
      {join_message(std::string("x"), std::string_view("y"), -7, true), "xy-7 true"},
      {join_message(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.message, c.expected);
}

TEST(Logger, PrintLineSeparatesEveryValueAndEndsTheLine) {
  Captured out;
  out.writer.Println("Skipping duplicate favorite", "Project A", 3);
  EXPECT_EQ(out.body(), "Skipping duplicate favorite Project A 3\n");
}

TEST(Logger, AddsNoSecondLineFeed) {
  Captured out;
  out.log.Info("already ended\n");
  EXPECT_EQ(out.body(), "\33[1m\33[3m\33[4m\33[7m[INFO]\33[0m already ended\n");
}

TEST(Logger, StampsLinesWithTheLocalDateAndTime) {
  std::tm local{};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 7;
  local.tm_hour = 9;
  local.tm_min = 5;
  local.tm_sec = 3;
  local.tm_isdst = -1;
  Captured out;
  out.now = std::chrono::system_clock::from_time_t(std::mktime(&local));
  out.log.Info("x");
  ASSERT_EQ(out.lines.size(), 1u);
  EXPECT_EQ(out.lines[0].substr(0, 20), "2026/03/07 09:05:03 ");
  EXPECT_TRUE(std::regex_match(format_stamp(std::chrono::system_clock::now()),
                               std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )")));
}

TEST(Logger, FormatFillsVerbsInOrder) {
  EXPECT_EQ(format_message("Failed to restart: %v", An_error{}), "Failed to restart: boom");
  EXPECT_EQ(format_message("%d of %s, 100%%", 3, "four"), "3 of four, 100%");
  EXPECT_EQ(format_message("no values %v"), "no values %v");
}

TEST(LoggerDeathTest, FatalWritesItsLineThenExitsWithStatusOne) {
  EXPECT_EXIT(
      {
        Line_writer writer(stderr);
        Logger log(writer);
        log.Fatal("wrong folder: ", "windows");
      },
      testing::ExitedWithCode(1), R"(\[FATAL\] wrong folder: windows)");
  EXPECT_EXIT(std_logger().Fatal("Failed to fetch unsent activities:", An_error{}), testing::ExitedWithCode(1),
              "Failed to fetch unsent activities:boom");
  EXPECT_EXIT(std_logger().Fatalf("Failed to get executable path: %v", An_error{}), testing::ExitedWithCode(1),
              "Failed to get executable path: boom");
}

}  // namespace
}  // namespace trellivo
