// `events --follow` beside a server that stores events: it prints only the events stored after it
// started, each once however many polls see them, and ends when asked to stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "server/commands.h"
#include "server/store.h"
#include "tests/server/store_under_test.h"

namespace trellivo::server {
namespace {

TRVX::Event editing(std::int64_t start, const char* document) {
  TRVX::Event e;
  e.Timestamp_s = start;
  e.Duration_s = 60;
  e.App_name = "Visual Studio Code";
  e.Doc_name = document;
  return e;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class Events_follow : public ::testing::TestWithParam<Store_kind> {};

TEST_P(Events_follow, PrintsEachNewEventOnceAndStopsWhenAsked) {
  char pattern[] = "/tmp/trellivo-follow-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  const auto database = fresh_database(GetParam(), dir);
  TRELLIVO_SKIP_WITHOUT(database);
  auto store = open_test_store(database);
  ASSERT_TRUE(store) << store.error().message();
  ASSERT_TRUE((*store)->add_event(42, editing(1000, "before.cpp"), 1060));

  Line_writer writer{[](std::string_view) {}, [] { return std::chrono::system_clock::time_point{}; }};
  Logger log{writer};
  const std::string out_path = dir + "/table.txt";
  std::atomic<bool> stop = false;
  int status = -1;
  std::thread follow([&] {
    std::ofstream out(out_path);
    status = run_command({"--data", dir, "--database", database.url, "events", "--follow"}, log, out, stop);
  });
  const auto printed = [&] {
    std::ifstream in(out_path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const auto wait_for = [&](const std::string& part) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (printed().find(part) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return printed().find(part) != std::string::npos;
  };

  EXPECT_TRUE(wait_for("APPLICATION"));  // the header: what was stored before is behind it
  ASSERT_TRUE((*store)->add_event(42, editing(1060, "after.cpp"), 1120));
  ASSERT_TRUE((*store)->add_event(42, editing(1120, "later.cpp"), 1180));
  EXPECT_TRUE(wait_for("later.cpp"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // more polls, nothing new
  stop = true;
  follow.join();

  EXPECT_EQ(status, 0);
  const std::string table = printed();
  EXPECT_EQ(occurrences(table, "before.cpp"), 0u) << table;
  EXPECT_EQ(occurrences(table, "after.cpp"), 1u) << table;
  EXPECT_EQ(occurrences(table, "later.cpp"), 1u) << table;
  EXPECT_LT(table.find("after.cpp"), table.find("later.cpp"));
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Stores, Events_follow, ::testing::Values(Store_kind::sqlite, Store_kind::postgresql),
                         store_kind_name);

}  // namespace
}  // namespace trellivo::server
