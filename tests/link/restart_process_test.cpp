// The real tray program, installed in a scratch folder, against the reference server on loopback
// whose tasks stream fails at once: each failure restarts the program, the restarts are paced,
// and every finished activity reaches the server once the link holds.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "quic/listener.h"
#include "server/pki.h"
#include "server/serve.h"
#include "server/store.h"
#include "tests/tracking/log_capture.h"

extern char** environ;

namespace trellivo::link {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class Restart_process_test : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("trellivo-restart-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    for (auto dir : {"bin", "data", "www", "work", "server"}) fs::create_directories(root_ / dir);
    fs::copy_file(TRELLIVO_PATH, root_ / "bin/trellivo");
    fs::copy_file(fs::path(SOURCE_DIR) / "www/favicon.ico", root_ / "www/favicon.ico");
    fs::copy_file(fs::path(SOURCE_DIR) / "data/Translations.json", root_ / "data/Translations.json");
    script("bin/machine-tag", "echo hw-restart");
    // A new window every 7 seconds, from a monitored application.
    script("bin/focus-probe",
           "n=$(( $(date +%s) / 7 ))\n"
           "echo \"{\\\"Title\\\": \\\"w$n\\\", \\\"Curated_title\\\": \\\"w$n\\\", \\\"Owner\\\": {\\\"Pid\\\": 1, "
           "\\\"Name\\\": \\\"Editor\\\"}, \\\"App_cat_nb\\\": 5}\"");
    std::ofstream(root_ / "data/session_localhost.bin", std::ios::binary).write("\x00\x2a\x7f", 3);

    auto s = server::open_sqlite_store((root_ / "server/server.db").string());
    ASSERT_TRUE(s);
    store_ = std::move(*s);
    server::Stored_session session;
    session.id = 42;
    ASSERT_TRUE(store_->create_session(session));
    ASSERT_TRUE(store_->set_apps({TRVX::App_info{.App_name = "Editor", .App_cat_nb = 5}}));
    auto pki = server::ensure_pki((root_ / "server").string(), {"localhost", "127.0.0.1"});
    ASSERT_TRUE(pki);
    ca_file_ = pki->ca_certificate;
    quic::Listen_options options;
    options.certificate_file = pki->server.certificate;
    options.key_file = pki->server.key;
    auto l = quic::Listener::listen("127.0.0.1:0", options);
    ASSERT_TRUE(l);
    listener_ = std::move(*l);
    settings_.server_text = "localhost";
    settings_.push_period = 100ms;
    settings_.faults.close_stream = 5;  // the tasks stream ends at once
    server_ = std::thread([this] { server::serve_connections(*listener_, *store_, settings_, log_.logger(), stop_); });
  }

  void TearDown() override {
    if (group_ > 0) {
      ::kill(-group_, SIGTERM);
      for (int i = 0; i < 100 && ::kill(-group_, 0) == 0; ++i) std::this_thread::sleep_for(50ms);
      ::kill(-group_, SIGKILL);
    }
    stop_ = true;
    if (server_.joinable()) server_.join();
    fs::remove_all(root_);
  }

  void script(const std::string& name, const std::string& body) {
    std::ofstream(root_ / name) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(root_ / name, fs::perms::owner_all);
  }

  // The first process, in a process group of its own that its restarted copies join.
  void start_program() {
    const std::string port = std::to_string(listener_->port());
    std::vector<std::string> env{"TRV_server=localhost", "TRV_port=" + port, "PATH=/usr/bin:/bin",
                                 "TRELLIVO_EXTRA_CA_FILE=" + ca_file_};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string program = (root_ / "bin/trellivo").string();
    const std::string output = (root_ / "output.txt").string();
    const std::string work = (root_ / "work").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, work.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ASSERT_EQ(posix_spawn(&first_, program.c_str(), &actions, &attributes, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    group_ = first_;
  }

  std::string output() const {
    std::ifstream in(root_ / "output.txt");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  bool wait_for(const std::function<bool()>& pred, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(100ms);
    }
    return true;
  }

  fs::path root_;
  std::unique_ptr<server::Store> store_;
  server::Server_settings settings_;
  trellivo::testing::Log_capture log_;
  std::string ca_file_;
  std::unique_ptr<quic::Listener> listener_;
  std::atomic<bool> stop_{false};
  std::thread server_;
  pid_t first_ = -1;
  pid_t group_ = -1;
};

TEST_F(Restart_process_test, AFailingLinkRestartsThePacedProgramAndNothingFinishedIsLost) {
  start_program();
  // The first process goes online, loses its tasks stream and hands over to a fresh copy.
  int status = 0;
  ASSERT_TRUE(wait_for([&] { return ::waitpid(first_, &status, WNOHANG) == first_; }, 20s)) << output();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Its successors write on the same standard streams: the output file goes on.
  ASSERT_TRUE(wait_for([&] { return count_of(output(), "Restarting...") >= 2; }, 30s)) << output();
  const auto out = output();
  EXPECT_NE(out.find("waiting 5 s before connecting."), std::string::npos) << out;
  // The server mends its ways: the third process, once it dials, stays online.
  settings_.faults.close_stream.reset();
  // Paced, not a loop: the third process waits 10 s before it dials.
  std::this_thread::sleep_for(4s);
  EXPECT_EQ(count_of(output(), "Starting Trellivo"), 3u) << output();
  EXPECT_NE(output().find("waiting 10 s before connecting."), std::string::npos) << output();

  // Let a few activities finish, then stop the program (the stop path saves what it holds).
  std::this_thread::sleep_for(22s);
  ::kill(-group_, SIGTERM);
  ASSERT_TRUE(wait_for([&] { return ::kill(-group_, 0) != 0; }, 10s));
  group_ = -1;
  const auto final_output = output();
  const std::size_t finished = count_of(final_output, "Send act ") + count_of(final_output, "dropping activity");
  ASSERT_GE(finished, 1u) << final_output;

  // Every finished activity was written ahead; one more start sends what is still outstanding.
  start_program();
  ASSERT_TRUE(wait_for([&] { return count_of(output(), "Reconnected to server.") >= 1; }, 20s)) << output();
  std::this_thread::sleep_for(2s);
  const auto events = store_->events();
  ASSERT_TRUE(events);
  std::set<std::int64_t> starts;
  for (const auto& e : *events) starts.insert(e.event.Timestamp_s);
  EXPECT_EQ(starts.size(), events->size()) << "an activity was stored twice";
  EXPECT_GE(events->size(), finished) << final_output;
}

}  // namespace
}  // namespace trellivo::link
