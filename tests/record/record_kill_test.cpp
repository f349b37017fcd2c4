// Rows the record committed survive the writing process being killed outright, and the database
// it leaves opens without being set aside.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/record/record_fixture.h"

extern char** environ;

namespace trellivo {
namespace {

using ::testing::IsEmpty;

class Record_kill_test : public testing::Record_fixture {};

// Starts the child with its standard output on a pipe, reads until it has kept `count`
// activities, and kills it while it goes on writing.
void kill_after(const std::string& data_path, int count) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string program = TRELLIVO_RECORD_CHILD;
  char* argv[] = {program.data(), const_cast<char*>(data_path.c_str()), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ASSERT_EQ(spawned, 0);
  const std::string wanted = "kept " + std::to_string(count) + "\n";
  std::string said;
  char c = 0;
  while (said.find(wanted) == std::string::npos && ::read(out[0], &c, 1) == 1) said += c;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(out[0]);
  ASSERT_NE(said.find(wanted), std::string::npos) << said;
}

TEST_F(Record_kill_test, EveryActivityWrittenBeforeTheKillIsThereAtTheNextStart) {
  for (const int count : {1, 300}) {
    SCOPED_TRACE(count);
    std::filesystem::remove_all(folder.path());
    std::filesystem::create_directories(folder.path());
    kill_after(folder.data_path(), count);
    ASSERT_TRUE(std::filesystem::exists(database().string() + "-wal")) << "killed with its log unfolded";

    auto record = open_record();
    settle(*record);
    const auto day = record->read_day(testing::t0, testing::t0 + 1'000'000);
    ASSERT_GE(day.activities.size(), static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < day.activities.size(); ++i) {
      EXPECT_EQ(day.activities[i].sent.Timestamp_s, testing::t0 + static_cast<std::int64_t>(i + 1) * 10);
    }
    EXPECT_THAT(set_aside(), IsEmpty());
  }
}

}  // namespace
}  // namespace trellivo
