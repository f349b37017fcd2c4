// A process killed outright right after an activity became outstanding: the next start finds it.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/tracking/log_capture.h"
#include "tests/tracking/store_files.h"
#include "trellivo/tracking/unsent_activities.h"

extern char** environ;

namespace trellivo {
namespace {

// Starts the child with its standard output on a pipe; returns its pid and the pipe's read end.
std::pair<pid_t, int> start_child(const std::string& data_path, const std::string& start) {
  int out[2];
  if (::pipe(out) != 0) return {-1, -1};
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string program = TRELLIVO_STORE_CHILD;
  char* argv[] = {program.data(), const_cast<char*>(data_path.c_str()), const_cast<char*>(start.c_str()), nullptr};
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

TEST(Unsent_activities_kill, AnActivityOutstandingWhenTheProcessIsKilledIsFoundAtTheNextStart) {
  testing::Data_folder folder;
  for (const std::string start : {"1781000100", "1781000200"}) {
    const auto [pid, from_child] = start_child(folder.data_path(), start);
    ASSERT_GT(pid, 0);
    // The child's log lines come first.
    std::string said;
    char c = 0;
    while (!said.ends_with("\nready\n") && ::read(from_child, &c, 1) == 1) said += c;
    ::close(from_child);
    ASSERT_TRUE(said.ends_with("\nready\n")) << said;
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }

  testing::Log_capture log;
  std::atomic<std::int64_t> watermark{1781000000};
  Bounded_queue<QARTA::Window_info> acts(1000);
  Unsent_activities store(Unsent_activities_ports{.data_path = folder.data_path(),
                                                  .watermark = watermark,
                                                  .act_stream_writes = acts,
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

}  // namespace
}  // namespace trellivo
