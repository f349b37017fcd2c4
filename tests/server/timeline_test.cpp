// The `timeline` command: the stored day written whole, and its failures with real folders. The
// page itself is dayview's (tests/dayview).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <csignal>
#include <sys/resource.h>
#include <sstream>

#include "server/commands.h"
#include "server/store.h"
#include "server/timeline.h"
#include "tests/dayview/day_fixture.h"
#include "tests/dayview/in_zone.h"

namespace trellivo::server {
namespace {

namespace fs = std::filesystem;
using namespace day_fixture;

class Timeline_command : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("trellivo-timeline-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void store_events(const fs::path& data, const std::vector<TRVX::Event>& events) {
    fs::create_directories(data);
    auto store = open_sqlite_store((data / "server.db").string());
    ASSERT_TRUE(store) << store.error().message();
    for (const auto& e : events) ASSERT_TRUE((*store)->add_event(1, e, e.End_s));
  }

  int run(const std::vector<std::string>& args) {
    lines_.clear();
    out_.str("");
    const std::atomic<bool> stop = true;
    return run_command(args, log_, out_, stop);
  }

  bool logged(std::string_view text) const {
    return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
  }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const auto name = entry.path().filename().string();
      // SQLite's own side files come and go with its connections.
      if (!name.ends_with("-wal") && !name.ends_with("-shm")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
  std::vector<std::string> lines_;
  std::ostringstream out_;
  Line_writer writer_{[this](std::string_view l) { lines_.emplace_back(l); },
                      [] { return std::chrono::system_clock::time_point{}; }};
  Logger log_{writer_};
};

TEST_F(Timeline_command, WritesTheDayAndPrintsItsPath) {
  const auto data = dir_ / "data";
  in_zone("UTC", [&] {
    store_events(data, fixture());
    const auto page = data / "timeline-2026-03-10.html";
    { std::ofstream(page) << "an older page"; }
    ASSERT_EQ(run({"--data", data.string(), "timeline", "--day", "2026-03-10"}), 0);
    EXPECT_EQ(out_.str(), page.string() + "\n");
    EXPECT_EQ(read(page), render_timeline(fixture(), utc_day()));
    EXPECT_EQ(names_in(data), (std::vector<std::string>{"server.db", "timeline-2026-03-10.html"}));
  });
}

TEST_F(Timeline_command, DefaultsToToday) {
  const auto data = dir_ / "data";
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  store_events(data, {event(now - 1, 1, "Editor", 5, "just now")});
  const auto out = dir_ / "today.html";
  ASSERT_EQ(run({"--data", data.string(), "timeline", "--out", out.string()}), 0);
  EXPECT_EQ(out_.str(), out.string() + "\n");
  EXPECT_NE(read(out).find("Timeline of " + dayview::local_day_of(now).date), std::string::npos);
}

TEST_F(Timeline_command, FailsClearlyAndWritesNothing) {
  const auto data = dir_ / "data";
  store_events(data, fixture());
  fs::create_directories(dir_ / "taken.html");
  const auto no_store = dir_ / "no-store";
  fs::create_directories(no_store);
  const auto not_a_database = dir_ / "not-a-database";
  fs::create_directories(not_a_database);
  { std::ofstream(not_a_database / "server.db") << std::string(4096, 'x'); }
  const auto folder_in_the_way = dir_ / "folder-in-the-way";
  fs::create_directories(folder_in_the_way / "server.db");
  const struct {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{"--data", data.string(), "timeline", "--day", "2026-02-30"}, 2, "Bad --day: no such date: 2026-02-30"},
      {{"--data", data.string(), "timeline", "--day", "today"}, 2, "Bad --day: want YYYY-MM-DD: today"},
      {{"--data", data.string(), "timeline", "--day"}, 2, "missing value for --day"},
      {{"--data", no_store.string(), "timeline"}, 1, "No server store to read"},
      {{"--data", (dir_ / "absent").string(), "timeline"}, 1, "No server store to read"},
      {{"--data", folder_in_the_way.string(), "timeline"}, 1, "No server store to read"},
      {{"--data", not_a_database.string(), "timeline"}, 1, "Cannot open the server store: "},
      {{"--data", data.string(), "timeline", "--out", (dir_ / "missing" / "t.html").string()}, 1,
       "Cannot write the timeline: "},
      {{"--data", data.string(), "timeline", "--out", (dir_ / "taken.html").string()}, 1,
       "Cannot write the timeline: "},
      {{"--data", data.string(), "timeline", "--out", (dir_ / "taken.html").string() + "/"}, 1,
       "Cannot write the timeline: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(run(c.args), c.status);
    EXPECT_TRUE(logged(c.message)) << (lines_.empty() ? "" : lines_.front());
    EXPECT_EQ(out_.str(), "");
  }
  // Nothing half-written anywhere, no store made where none was, the directory left alone.
  EXPECT_EQ(names_in(dir_),
            (std::vector<std::string>{"data", "folder-in-the-way", "no-store", "not-a-database", "taken.html"}));
  EXPECT_EQ(names_in(not_a_database), std::vector<std::string>{"server.db"});
  EXPECT_EQ(names_in(data), std::vector<std::string>{"server.db"});
  EXPECT_TRUE(fs::is_empty(no_store));
  EXPECT_TRUE(fs::is_empty(dir_ / "taken.html"));
}

// A full disk mid-write: the page that was there stays whole and no partial file is left.
TEST_F(Timeline_command, AFullDiskLeavesTheOlderPageWhole) {
  const auto data = dir_ / "data";
  std::vector<TRVX::Event> events;
  for (int i = 0; i < 400; ++i) events.push_back(event(march_10 + i * 60, 50, "App " + std::to_string(i), 5, "doc"));
  in_zone("UTC", [&] {
    store_events(data, events);
    const auto page = dir_ / "page.html";
    { std::ofstream(page) << "an older page"; }
    ASSERT_GT(render_timeline(events, utc_day()).size(), 150'000u);

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 100'000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const int status = run({"--data", data.string(), "timeline", "--day", "2026-03-10", "--out", page.string()});
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(status, 1);
    EXPECT_TRUE(logged("Cannot write the timeline: ")) << (lines_.empty() ? "" : lines_.front());
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(read(page), "an older page");
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"data", "page.html"}));
  });
}

}  // namespace
}  // namespace trellivo::server
