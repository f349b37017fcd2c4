// The store against the real file system: processes killed outright, a disk that fills up, a
// rewrite that must never touch the file it replaces.
#include <signal.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "tests/tracking/log_capture.h"
#include "tests/tracking/store_files.h"
#include "trellivo/tracking/unsent_activities.h"

extern char** environ;

namespace trellivo {
namespace {

// Starts the child with its standard output on a pipe; returns its pid and the pipe's read end.
std::pair<pid_t, int> start_child(const std::string& data_path, const std::string& start = "") {
  int out[2];
  if (::pipe(out) != 0) return {-1, -1};
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string program = TRELLIVO_STORE_CHILD;
  char* argv[] = {program.data(), const_cast<char*>(data_path.c_str()),
                  start.empty() ? nullptr : const_cast<char*>(start.c_str()), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return {-1, -1};
  }
  return {pid, out[0]};
}

// Reads the child's output (its log lines come first) up to the text or its end, and closes it.
std::string read_until(int from_child, std::string_view text) {
  std::string said;
  char c = 0;
  while (!said.ends_with(text) && ::read(from_child, &c, 1) == 1) said += c;
  ::close(from_child);
  return said;
}

void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

std::unique_ptr<Unsent_activities> store_on(const testing::Data_folder& folder, std::atomic<std::int64_t>& watermark,
                                            Logger& log) {
  auto store = std::make_unique<Unsent_activities>(Unsent_activities_ports{
      .data_path = folder.data_path(),
      .watermark = watermark,
      .now = [] { return std::int64_t{1781000300}; },
      .log = log,
  });
  (void)store->get_or_create_unsent_activity_file();
  EXPECT_TRUE(store->get_activities_from_unsent_file());
  return store;
}

TEST(Unsent_activities_kill, AnActivityOutstandingWhenTheProcessIsKilledIsFoundAtTheNextStart) {
  testing::Data_folder folder;
  for (const std::string start : {"1781000100", "1781000200"}) {
    const auto [pid, from_child] = start_child(folder.data_path(), start);
    ASSERT_GT(pid, 0);
    const std::string said = read_until(from_child, "\nready\n");
    ASSERT_TRUE(said.ends_with("\nready\n")) << said;
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }

  testing::Log_capture log;
  std::atomic<std::int64_t> watermark{1781000000};
  Unsent_activities store(Unsent_activities_ports{.data_path = folder.data_path(),
                                                  .watermark = watermark,
                                                  .now = [] { return std::int64_t{1781000300}; },
                                                  .log = log.logger()});
  ASSERT_TRUE(store.get_or_create_unsent_activity_file());
  ASSERT_TRUE(store.get_activities_from_unsent_file());
  const auto loaded = store.activities();
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].Timestamp, 1781000100);
  EXPECT_EQ(loaded[1].Timestamp, 1781000200);
  EXPECT_EQ(loaded[1].Title, "Quarterly report - Word");
  EXPECT_EQ(loaded[1].Duration, 30);

  // The file holds window titles: readable and writable by its owner only.
  EXPECT_EQ(std::filesystem::status(folder.file()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A rewrite at start-up (here: every record twice) killed at any moment leaves the old file or
// the new one, never a part of either; the next start removes what the killed one left behind.
TEST(Unsent_activities_kill, AStartUpKilledDuringItsRewriteLosesNothing) {
  testing::Data_folder folder;
  std::vector<std::uint8_t> once;
  for (std::int64_t i = 1; i <= 40000; ++i) {
    const auto record = testing::encode(testing::activity(1781000000 + i, "Window " + std::to_string(i)));
    once.insert(once.end(), record.begin(), record.end());
  }
  const auto twice = testing::concat({once, once});

  // How long a whole start-up takes, so that the kills fall all along it.
  testing::write_bytes(folder.file(), twice);
  const auto began = std::chrono::steady_clock::now();
  const auto [pid, from_child] = start_child(folder.data_path());
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(read_until(from_child, "\nloaded\n").ends_with("\nloaded\n"));
  const auto whole = std::chrono::steady_clock::now() - began;
  kill_and_reap(pid);
  ASSERT_EQ(testing::read_bytes(folder.file()), once);

  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    testing::write_bytes(folder.file(), twice);
    const auto [victim, output] = start_child(folder.data_path());
    ASSERT_GT(victim, 0);
    std::this_thread::sleep_for(whole * std::uniform_real_distribution<double>(0.2, 1.0)(random));
    kill_and_reap(victim);
    ::close(output);

    const auto left = testing::read_bytes(folder.file());
    EXPECT_TRUE(left == twice || left == once) << left.size() << " bytes";
    testing::Log_capture log;
    std::atomic<std::int64_t> watermark{1781000000};
      EXPECT_EQ(store_on(folder, watermark, log.logger())->activities().size(), 40000u);
    EXPECT_EQ(testing::read_bytes(folder.file()), once);
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      EXPECT_EQ(entry.path().filename(), "activities.bin");
    }
  }
}

// The rewrite goes to a new file renamed over the old one: a second name for the old file still
// shows its content untouched.
TEST(Unsent_activities_kill, ARewriteNeverChangesTheFileItReplaces) {
  testing::Data_folder folder;
  const auto a = testing::encode(testing::activity(1781000100));
  const auto b = testing::encode(testing::activity(1781000200));
  const auto before = testing::concat({a, a, b});
  testing::write_bytes(folder.file(), before);
  std::filesystem::create_hard_link(folder.file(), folder.path() / "second-name");

  testing::Log_capture log;
  std::atomic<std::int64_t> watermark{1781000000};
  store_on(folder, watermark, log.logger());
  EXPECT_EQ(testing::read_bytes(folder.file()), testing::concat({a, b}));
  EXPECT_EQ(testing::read_bytes(folder.path() / "second-name"), before);
}

// A disk that fills up in the middle of a record (the file-size limit stands in for it): the
// part written is cut back off and the record is written whole once there is room.
TEST(Unsent_activities_kill, AFullDiskLeavesNoPartOfARecord) {
  testing::Data_folder folder;
  testing::Log_capture log;
  std::atomic<std::int64_t> watermark{1781000000};
  auto store = store_on(folder, watermark, log.logger());
  store->add_outstanding_activity(testing::activity(1781000100));
  const auto before = testing::read_bytes(folder.file());

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto saved_signal = ::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  limited.rlim_cur = before.size() + 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  store->add_outstanding_activity(testing::activity(1781000200));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, saved_signal);

  EXPECT_EQ(testing::read_bytes(folder.file()), before);
  EXPECT_THAT(log.lines(),
              ::testing::Contains(::testing::StartsWith("ERROR Failed to write activity to file, error: ")));
  store->save_unsent_activities_to_file();
  EXPECT_EQ(testing::read_bytes(folder.file()),
            testing::concat({before, testing::encode(testing::activity(1781000200))}));
}

}  // namespace
}  // namespace trellivo
