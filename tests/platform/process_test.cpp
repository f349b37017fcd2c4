#include "trellivo/platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace trellivo {
namespace {

const std::string helper = ECHO_BOTH_PATH;
const std::string misbehaving = MISBEHAVING_CHILD_PATH;

Run_limits within(std::chrono::milliseconds time_limit, std::stop_token stop = {}) {
  Run_limits limits;
  limits.time_limit = time_limit;
  limits.stop = std::move(stop);
  return limits;
}

TEST(Process, CapturesBothStreamsAsOneSequence) {
  const auto out = run_capture(helper, {"to stdout;", "to stderr;", "0"});
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, "to stdout;to stderr;");
}

TEST(Process, ANonZeroExitIsAnErrorNamingTheStatus) {
  const auto out = run_capture(helper, {"", "", "3"});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "exit status 3");
}

TEST(Process, AProgramThatCannotStartIsAnErrorNamingIt) {
  const auto out = run_capture("../no/such/program");
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().message().find("../no/such/program"), std::string::npos) << out.error().message();
}

TEST(Process, ArgumentsArriveUnchanged) {
  const auto out = run_capture(helper, {"a \"quoted\" \\ value\\", "", "0"});
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, "a \"quoted\" \\ value\\");
}

// Every run ends within its limits, and the error keeps the first line the child wrote.
TEST(Process, ARunThatBreaksALimitOrFailsIsEndedWithItsReason) {
  using namespace std::chrono_literals;
  const std::string x200(200, 'x');
  struct Case {
    std::vector<std::string> args;
    std::chrono::milliseconds time_limit;
    std::string error;  // the whole text, or its start when it ends with "..."
  };
  const Case cases[] = {
      // Long enough for a child to start and write under Wine too.
      {{"sleep", "30"}, 2s, "time limit of 2000 ms exceeded: started"},
      {{"silent-sleep"}, 2s, "time limit of 2000 ms exceeded"},
      {{"flood", "65537"}, 5s, "output exceeds 65536 bytes: " + x200 + "..."},
      {{"flood", "-1"}, 5s, "output exceeds 65536 bytes: " + x200 + "..."},
      {{"reason"}, 5s, "exit status 1: Unable to open the X display: DISPLAY is not set"},
      {{"long-line", "1000"}, 5s, "exit status 2: " + std::string(200, 'y') + "..."},
  };
  for (const auto& c : cases) {
    const auto out = run_capture(misbehaving, c.args, within(c.time_limit));
    ASSERT_FALSE(out) << c.args[0];
    EXPECT_EQ(out.error().message(), c.error) << c.args[0];
  }
}

TEST(Process, OutputUpToTheCapIsKeptWhole) {
  const auto out = run_capture(misbehaving, {"flood", "65536"});
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->size(), 65536u);
}

TEST(Process, AStopRequestEndsTheRunningChild) {
  std::stop_source stop;
  auto run = std::async(std::launch::async, [&] {
    return run_capture(misbehaving, {"sleep", "30"}, within(std::chrono::seconds(60), stop.get_token()));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  stop.request_stop();
  const auto out = run.get();
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().message().starts_with("stopped")) << out.error().message();
}

TEST(Process, KnowsItsOwnExecutable) {
  const auto path = executable_path();
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_NE(path->find("process_test"), std::string::npos) << *path;
}

}  // namespace
}  // namespace trellivo
