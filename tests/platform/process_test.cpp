#include "trellivo/platform/process.h"

#include <gtest/gtest.h>

namespace trellivo {
namespace {

const std::string helper = ECHO_BOTH_PATH;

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

TEST(Process, KnowsItsOwnExecutable) {
  const auto path = executable_path();
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_NE(path->find("process_test"), std::string::npos) << *path;
}

}  // namespace
}  // namespace trellivo
