// What a child process inherits on Linux, and the group that a run ends.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "trellivo/platform/process.h"

namespace trellivo {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Blocks the termination signals and ignores two others on this thread, as the program's signal
// thread set-up and a library might, and undoes it afterwards.
class Signal_setup {
 public:
  Signal_setup() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old_mask_);
    old_pipe_ = signal(SIGPIPE, SIG_IGN);
    old_usr1_ = signal(SIGUSR1, SIG_IGN);
  }
  ~Signal_setup() {
    signal(SIGUSR1, old_usr1_);
    signal(SIGPIPE, old_pipe_);
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }

 private:
  sigset_t old_mask_;
  sighandler_t old_pipe_;
  sighandler_t old_usr1_;
};

// The blocked and the ignored standard signals (1 to 31) in a /proc/<pid>/status text. The C
// library keeps two real-time signals of its own ignored in children; no program relies on them.
std::pair<unsigned long long, unsigned long long> standard_signals(const std::string& status) {
  const auto mask = [&](const std::string& name) {
    const auto at = status.find(name + ":\t");
    return at == std::string::npos ? ~0ull : std::stoull(status.substr(at + name.size() + 2, 16), nullptr, 16) & 0x7fffffffull;
  };
  return {mask("SigBlk"), mask("SigIgn")};
}

TEST(Process_posix, ChildrenStartWithNoBlockedOrIgnoredSignal) {
  const fs::path folder = fs::temp_directory_path() / ("trellivo-sigs-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const Signal_setup setup;
  const std::string report = "cat /proc/self/status > ";
  const std::pair<unsigned long long, unsigned long long> none{0, 0};

  const auto captured = run_capture("/bin/cat", {"/proc/self/status"});
  ASSERT_TRUE(captured) << captured.error().message();
  EXPECT_EQ(standard_signals(*captured), none) << *captured;

  const auto waited = run_and_wait("sh", {"-c", report + (folder / "waited").string()});
  ASSERT_TRUE(waited) << waited.error().message();
  EXPECT_EQ(standard_signals(read_text(folder / "waited")), none);

  ASSERT_TRUE(start_detached("/bin/sh", {"-c", report + (folder / "detached.part").string() + " && mv " +
                                                   (folder / "detached.part").string() + " " +
                                                   (folder / "detached").string()}));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(folder / "detached") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(standard_signals(read_text(folder / "detached")), none);
  fs::remove_all(folder);
}

// A socket opened without close-on-exec, as a library may open its listener, reaches none of the
// children: a probe that hangs must not keep the program's port after the program is gone.
TEST(Process_posix, ChildrenGetOnlyTheStandardStreams) {
  const fs::path folder = fs::temp_directory_path() / ("trellivo-fds-" + std::to_string(getpid()));
  fs::create_directories(folder);
  // Far above the descriptors a child opens itself, so that only inheritance can bring it there.
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  const int leaky = ::fcntl(socket, F_DUPFD, 100);
  ::close(socket);
  ASSERT_GE(leaky, 100);
  const std::string list = "ls /proc/self/fd > ";
  const auto descriptors = [](const std::string& listing) {
    std::istringstream in(listing);
    std::set<int> out;
    for (std::string line; std::getline(in, line);) out.insert(std::stoi(line));
    return out;
  };

  const auto captured = run_capture("/bin/sh", {"-c", "ls /proc/self/fd"});
  ASSERT_TRUE(captured) << captured.error().message();
  EXPECT_FALSE(descriptors(*captured).contains(leaky)) << *captured;

  ASSERT_TRUE(run_and_wait("sh", {"-c", list + (folder / "waited").string()}));
  EXPECT_FALSE(descriptors(read_text(folder / "waited")).contains(leaky)) << read_text(folder / "waited");

  ASSERT_TRUE(start_detached("/bin/sh", {"-c", list + (folder / "detached.part").string() + " && mv " +
                                                   (folder / "detached.part").string() + " " +
                                                   (folder / "detached").string()}));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(folder / "detached") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(descriptors(read_text(folder / "detached")).contains(leaky)) << read_text(folder / "detached");
  ::close(leaky);
  fs::remove_all(folder);
}

// A process is gone once it no longer exists or only waits to be reaped.
bool ended(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z");
}

TEST(Process_posix, ARunPastItsLimitEndsWhatTheChildStarted) {
  Run_limits limits;
  limits.time_limit = std::chrono::milliseconds(500);
  const auto out = run_capture("/bin/sh", {"-c", "sleep 30 & echo $!; wait"}, limits);
  ASSERT_FALSE(out);
  const std::string prefix = "time limit of 500 ms exceeded: ";
  ASSERT_TRUE(out.error().message().starts_with(prefix)) << out.error().message();
  const pid_t sleeper = std::stoi(out.error().message().substr(prefix.size()));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!ended(sleeper) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(ended(sleeper)) << sleeper;
}

}  // namespace
}  // namespace trellivo
