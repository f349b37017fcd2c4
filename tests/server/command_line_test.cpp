// The reference server's command line: asking for help is an answer, not an error.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <sstream>

#include "server/commands.h"

namespace trellivo::server {
namespace {

struct Case {
  std::vector<std::string> args;
  int status;
  bool prints_usage;
  std::string error;  // part of the error line, "" for none
};

TEST(Server_command_line, HelpUsageAndMistakes) {
  const auto dir = std::filesystem::temp_directory_path() / ("trellivo-server-cli-" + std::to_string(::getpid()));
  const std::vector<Case> cases = {
      {{"--help"}, 0, true, ""},
      {{"-h"}, 0, true, ""},
      {{"help"}, 0, true, ""},
      // Even where a value or a command's words would come: nothing is served or stored.
      {{"--data", dir.string(), "serve", "--listen", "--help"}, 0, true, ""},
      {{"favorite", "add", "5", "--help"}, 0, true, ""},
      {{}, 2, true, ""},
      // A command that is not one: the usage, and no data folder made for it.
      {{"--data", dir.string(), "frobnicate"}, 2, true, ""},
      {{"--data", dir.string(), "session", "list"}, 2, true, ""},
      {{"--data", dir.string(), "--database", "sqlite:" + dir.string() + "/s.db", "apps"}, 2, true, ""},
      {{"--data", dir.string(), "--database", "mysql://db/x", "events"}, 2, false, "--database wants sqlite:PATH"},
      {{"--data", dir.string(), "serve", "--listen"}, 2, false, "missing value for --listen"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + ' ';
    SCOPED_TRACE(joined);
    std::vector<std::string> lines;
    Line_writer writer{[&](std::string_view l) { lines.emplace_back(l); },
                       [] { return std::chrono::system_clock::time_point{}; }};
    Logger log{writer};
    std::ostringstream out;
    const std::atomic<bool> stop = true;
    EXPECT_EQ(run_command(c.args, log, out, stop), c.status);
    EXPECT_EQ(out.str().starts_with("usage: trellivo-server"), c.prints_usage) << out.str();
    if (c.error.empty()) {
      EXPECT_TRUE(lines.empty()) << lines.front();
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find(c.error), std::string::npos) << lines[0];
    }
    EXPECT_FALSE(std::filesystem::exists(dir));
  }
}

}  // namespace
}  // namespace trellivo::server
