// The real tray program, started in a scratch installation folder (test mode: the root is the
// parent of the working directory), with scripted companion programs.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "tests/support/child_process.h"
#include "wire/QARTA/window_info.h"

namespace {

namespace fs = std::filesystem;
using test_support::Child;

const std::string probe_record =
    R"({"Title": "a", "Curated_title": "a", "Doc": "a", "URL": "", "Owner": {"Pid": 1, "Name": "x", "Path": ""}, "App_cat_nb": 0})";

class Installation : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("trellivo-startup-" + std::to_string(getpid()) + "-" +
                                         testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    for (auto dir : {"bin", "data", "www", "work"}) fs::create_directories(root_ / dir);
    write("data/Translations.json", R"({"en": {"Quit": "Quit"}})");
    fs::copy_file(fs::path(SOURCE_DIR) / "www/favicon.ico", root_ / "www/favicon.ico");
    script("bin/machine-tag", "echo abc");
    script("bin/focus-probe", "echo '" + probe_record + "'");
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(const std::string& name, const std::string& text) { std::ofstream(root_ / name) << text; }
  void script(const std::string& name, const std::string& body) {
    write(name, "#!/bin/sh\n" + body + "\n");
    fs::permissions(root_ / name, fs::perms::owner_all);
  }

  Child start(std::map<std::string, std::string> env = {{"TRV_server", "127.0.0.1"}},
              const std::string& output = "output.txt", std::vector<std::string> args = {}) {
    env.emplace("PATH", "/usr/bin:/bin");
    return Child(TRELLIVO_PATH, env, root_ / "work", root_ / output, std::move(args));
  }

  fs::path root_;
};

TEST_F(Installation, NormalModeWithoutADataFolderIsFatal) {
  auto child = start({});
  EXPECT_EQ(child.wait_exit(), 1);
  EXPECT_NE(child.output().find("[FATAL] wrong folder: windows"), std::string::npos) << child.output();
}

// Asked what it is, the program answers and ends without starting; a mistake says so.
TEST_F(Installation, CommandLineAnswersWithoutStarting) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string output_start;
  };
  for (const auto& c : {Case{{"--help"}, 0, "usage: trellivo [--help | --version]\n"},
                        Case{{"--version"}, 0, "trellivo 1.3.1.10\n"},
                        Case{{"--verbose"}, 2, "trellivo: unknown argument \"--verbose\"\nusage: trellivo"},
                        Case{{"--help", "--version"}, 2, "trellivo: too many arguments\nusage: trellivo"}}) {
    SCOPED_TRACE(c.args.front());
    auto child = start({{"TRV_server", "127.0.0.1"}}, "output.txt", c.args);
    EXPECT_EQ(child.wait_exit(), c.status);
    const auto out = child.output();
    EXPECT_TRUE(out.starts_with(c.output_start)) << out;
    EXPECT_EQ(out.find("Starting"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(root_ / "data/instance.lock"));
  }
}

// Started where nothing was installed, it names the folder it looked for and how to install,
// rather than the lock file it could not create.
TEST_F(Installation, NoInstallationSaysWhereItLookedAndHowToInstall) {
  fs::create_directories(root_ / "home");
  struct Case {
    std::map<std::string, std::string> env;
    std::string fatal_text;
  };
  for (const auto& c :
       {Case{{{"HOME", (root_ / "home").string()}},
             "[FATAL] No Trellivo installation in " + (root_ / "home").string() +
                 "/.local/share/Quorrel/Trellivo: its data folder " + (root_ / "home").string() +
                 "/.local/share/Quorrel/Trellivo/data/ is missing. Install Trellivo first: on Windows with its "
                 "installer, on Linux with scripts/install"},
        Case{{{"TRV_server", "127.0.0.1"}},
             "[FATAL] No Trellivo installation: the data folder ../data/ is missing. In test mode (TRV_server set) "
             "the installation (bin, data, www) is the parent of the working directory"}}) {
    SCOPED_TRACE(c.fatal_text);
    fs::remove_all(root_ / "data");
    auto child = start(c.env);
    EXPECT_EQ(child.wait_exit(), 1);
    const auto out = child.output();
    EXPECT_NE(out.find(c.fatal_text), std::string::npos) << out;
    EXPECT_EQ(out.find("instance.lock"), std::string::npos) << out;
  }
}

TEST_F(Installation, MachineTagFailuresAreFatal) {
  struct Case {
    std::string body;
    std::string fatal_text;
  };
  for (const auto& c : {Case{"exit 3", "[FATAL] exit status 3"},
                        Case{"printf ''", "[FATAL] machine-tag printed no hardware id"}}) {
    script("bin/machine-tag", c.body);
    auto child = start();
    EXPECT_EQ(child.wait_exit(), 1);
    EXPECT_NE(child.output().find(c.fatal_text), std::string::npos) << child.output();
  }
}

TEST_F(Installation, AFirstProbeThatCannotRunIsFatal) {
  fs::remove(root_ / "bin/focus-probe");
  auto child = start();
  EXPECT_EQ(child.wait_exit(), 1);
  const auto out = child.output();
  EXPECT_NE(out.find("\nerror: fork/exec ../bin/focus-probe: No such file or directory\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("[FATAL] fork/exec ../bin/focus-probe"), std::string::npos) << out;
}

TEST_F(Installation, MissingTranslationsOrIconLeaveTheTrayRunningWithoutTracking) {
  for (auto missing : {"data/Translations.json", "www/favicon.ico"}) {
    SetUp();
    fs::remove(root_ / missing);
    auto child = start();
    ASSERT_TRUE(child.wait_for_output(std::string("[ERROR] open ../") + missing + ": No such file or directory"))
        << child.output();
    EXPECT_FALSE(child.wait_exit(std::chrono::milliseconds(1500)));
    EXPECT_EQ(child.output().find("Debug log"), std::string::npos);
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait_exit(), 0);
  }
}

// A directory where a start-up file should be is read as an ordinary read error: the failure row
// of that file follows (the tray stays up without tracking, or start-up ends with status 1).
TEST_F(Installation, ADirectoryWhereAStartUpFileShouldBeIsAReadError) {
  struct Case {
    std::string path;
    std::string line;
    std::optional<int> status;  // nullopt: keeps running
  };
  for (const auto& c : {Case{"data/Translations.json", "[ERROR] read ../data/Translations.json: Is a directory",
                             std::nullopt},
                        Case{"www/favicon.ico", "[ERROR] read ../www/favicon.ico: Is a directory", std::nullopt},
                        Case{"data/activities.bin", "Failed to fetch unsent activities:", 1}}) {
    SCOPED_TRACE(c.path);
    SetUp();
    fs::remove(root_ / c.path);
    fs::create_directory(root_ / c.path);
    auto child = start();
    ASSERT_TRUE(child.wait_for_output(c.line)) << child.output();
    if (c.status) {
      EXPECT_EQ(child.wait_exit(), c.status);
    } else {
      EXPECT_FALSE(child.wait_exit(std::chrono::milliseconds(1000)));
      child.signal(SIGTERM);
      EXPECT_EQ(child.wait_exit(), 0);
    }
  }
}

TEST_F(Installation, ALaterProbeFailureIsOnlyLoggedAndPollingGoesOn) {
  script("bin/focus-probe",
         "n=$(cat count 2>/dev/null || echo 0); n=$((n+1)); echo $n > count\n"
         "if [ $n -eq 2 ]; then echo broken >&2; exit 4; fi\n"
         "echo '" + probe_record + "'");
  auto child = start();
  EXPECT_TRUE(child.wait_for_output("[ERROR] exit status 4")) << child.output();
  // Polls go on after the failure: the counter passes 3.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int count = 0;
  while (count < 3 && std::chrono::steady_clock::now() < deadline) {
    std::ifstream(root_ / "work/count") >> count;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_GE(count, 3);
  child.signal(SIGTERM);
  EXPECT_EQ(child.wait_exit(), 0);
}

TEST_F(Installation, TheFirstProbeFailureKeepsTheProbesReason) {
  script("bin/focus-probe", "echo 'Unable to open the X display: DISPLAY is not set' >&2; exit 1");
  auto child = start();
  EXPECT_EQ(child.wait_exit(), 1);
  const auto out = child.output();
  const std::string reason = "exit status 1: Unable to open the X display: DISPLAY is not set";
  EXPECT_NE(out.find("\nerror: " + reason + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[FATAL] " + reason), std::string::npos) << out;
}

// After a good first sample, every later run misbehaves as the body says.
std::string later_runs(const std::string& body) {
  return "n=$(cat count 2>/dev/null || echo 0); n=$((n+1)); echo $n > count\n"
         "if [ $n -gt 1 ]; then " + body + "; fi\n"
         "echo '" + probe_record + "'";
}

TEST_F(Installation, AProbeRunPastItsLimitsIsEndedAndLoggedAsAFailedRun) {
  struct Case {
    std::string body;
    std::string error_line;
  };
  const Case cases[] = {
      {"echo stuck; sleep 1000", "[ERROR] time limit of 5000 ms exceeded: stuck\33[0m"},
      {"head -c 100000000 /dev/zero | tr '\\0' x", "[ERROR] output exceeds 65536 bytes: xxxx"},
  };
  for (const auto& c : cases) {
    SetUp();
    script("bin/focus-probe", later_runs(c.body));
    auto child = start();
    EXPECT_TRUE(child.wait_for_output(c.error_line)) << child.output();
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait_exit(), 0) << child.output();
  }
}

TEST_F(Installation, TerminationSignalsEndTheProgramWhileAProbeHangs) {
  script("bin/focus-probe", later_runs("sleep 1000"));
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    fs::remove(root_ / "work/count");
    auto child = start();
    ASSERT_TRUE(child.wait_for_output("Alert log")) << child.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the second run hangs by now
    child.signal(sig);
    EXPECT_EQ(child.wait_exit(), 0) << sig;
    const auto out = child.output();
    EXPECT_NE(out.find("[INFO]\33[0m Stopping"), std::string::npos) << out;
    EXPECT_EQ(out.find("time limit"), std::string::npos) << out;  // ended at once, not at the limit
  }
}

// The termination signals are blocked on the program's signal thread; no child may inherit that.
TEST_F(Installation, ProbesStartWithNoBlockedSignal) {
  script("bin/focus-probe", "grep '^SigBlk' /proc/self/status > sigblk\necho '" + probe_record + "'");
  auto child = start();
  ASSERT_TRUE(child.wait_for_output("Alert log")) << child.output();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // polls from the poller's thread too
  child.signal(SIGTERM);
  EXPECT_EQ(child.wait_exit(), 0);
  std::ifstream in(root_ / "work/sigblk");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "SigBlk:\t0000000000000000");
}

TEST_F(Installation, TerminationSignalsDeliverTheStopRequest) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    auto child = start();
    ASSERT_TRUE(child.wait_for_output("Alert log")) << child.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the poller is running
    child.signal(sig);
    EXPECT_EQ(child.wait_exit(), 0) << sig;
    EXPECT_NE(child.output().find("[INFO]\33[0m Stopping"), std::string::npos) << child.output();
  }
}

// The activity in progress at a stop request is kept like a finished one: it is in
// "activities.bin" when the program has ended.
TEST_F(Installation, TheActivityInProgressIsKeptAtAStop) {
  auto child = start();
  ASSERT_TRUE(child.wait_for_output("Alert log")) << child.output();
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  child.signal(SIGTERM);
  EXPECT_EQ(child.wait_exit(), 0);

  std::ifstream in(root_ / "data/activities.bin", std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  QARTA::Window_info kept;
  const auto used = kept.Unmarshal(bytes);
  ASSERT_TRUE(used) << bytes.size() << " bytes\n" << child.output();
  EXPECT_EQ(*used, bytes.size()) << "one record";
  EXPECT_GE(kept.Duration, 3);
  EXPECT_LE(kept.Duration, 6);
  EXPECT_GT(kept.Timestamp, 0);
}

// One program per data folder: a second one says so and exits with status 0, while the first
// goes on.
TEST_F(Installation, ASecondInstanceSaysSoAndExits) {
  auto first = start();
  ASSERT_TRUE(first.wait_for_output("Alert log")) << first.output();
  auto second = start({{"TRV_server", "127.0.0.1"}}, "second.txt");
  EXPECT_EQ(second.wait_exit(), 0);
  EXPECT_NE(second.output().find("[INFO]\33[0m Trellivo is already running with the data folder ../data/: exiting"),
            std::string::npos)
      << second.output();
  EXPECT_EQ(second.output().find("Debug log"), std::string::npos);
  EXPECT_FALSE(first.wait_exit(std::chrono::milliseconds(200)));
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait_exit(), 0);
}

// A process started by a restart waits for its predecessor's lock instead of giving up at once.
TEST_F(Installation, ARestartedProcessWaitsForItsPredecessor) {
  auto first = start();
  ASSERT_TRUE(first.wait_for_output("Alert log")) << first.output();
  auto restarted = start({{"TRV_server", "127.0.0.1"}, {"TRELLIVO_RESTART_STATE", "1"}}, "restarted.txt");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(restarted.output().find("Alert log"), std::string::npos) << "waits while the first holds the lock";
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait_exit(), 0);
  EXPECT_TRUE(restarted.wait_for_output("Alert log")) << restarted.output();
  EXPECT_EQ(restarted.output().find("already running"), std::string::npos);
  restarted.signal(SIGTERM);
  EXPECT_EQ(restarted.wait_exit(), 0);
}

// The lock ends with the program, even while something it started lives on: a probe that left a
// process behind does not keep the next program out.
TEST_F(Installation, TheLockIsNotHeldByWhatTheProgramStarted) {
  script("bin/focus-probe", "sleep 30 </dev/null >/dev/null 2>&1 &\necho $! >> sleepers\necho '" + probe_record + "'");
  auto first = start();
  ASSERT_TRUE(first.wait_for_output("Alert log")) << first.output();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!fs::exists(root_ / "work/sleepers") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(fs::exists(root_ / "work/sleepers")) << "the probe ran";
  first.signal(SIGKILL);
  first.wait_exit();

  auto next = start({{"TRV_server", "127.0.0.1"}}, "next.txt");
  EXPECT_TRUE(next.wait_for_output("Alert log")) << next.output();
  EXPECT_EQ(next.output().find("already running"), std::string::npos);
  next.signal(SIGTERM);
  EXPECT_EQ(next.wait_exit(), 0);
  std::ifstream sleepers(root_ / "work/sleepers");
  for (pid_t pid; sleepers >> pid;) ::kill(pid, SIGKILL);
}

}  // namespace
