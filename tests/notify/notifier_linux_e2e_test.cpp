// The Linux notifier against a private session bus: first with no notification service, then
// with a stub service that records each call and presses the first button of a notification.
#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "trellivo/notify/platform_notifier.h"

extern char** environ;

namespace trellivo {
namespace {

namespace fs = std::filesystem;

pid_t spawn(std::vector<std::string> argv, const fs::path& output) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void stop(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

template <class Check>
bool eventually(Check check) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    // Signals from the bus (a pressed button) arrive through the default main context.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A display number no X server on the machine serves: the test runs in a network namespace of its
// own, where no abstract socket is seen, but the file sockets of the machine's displays still are.
std::string unserved_display() {
  for (int n = 99;; ++n) {
    const std::string number = std::to_string(n);
    const fs::path socket = fs::path("/tmp/.X11-unix") / ("X" + number);
    const fs::path lock = fs::path("/tmp") / (".X" + number + "-lock");
    // append, not ":" + number: GCC 12 at -O3 reports a false -Wrestrict on the insertion.
    if (!fs::exists(socket) && !fs::exists(lock)) return std::string(":").append(number);
  }
}

// Runs before the suite below gives the process a bus. A display would let GLib start a bus
// daemon of its own; none may be started.
TEST(Linux_notifier_without_bus, ItIsAnErrorAndNoBusIsStarted) {
  const fs::path runtime = fs::temp_directory_path() / ("trellivo-notify-no-bus-" + std::to_string(getpid()));
  fs::create_directories(runtime);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("DISPLAY", unserved_display().c_str(), 1);
  const auto result = make_platform_notifier({})->Notify("Trellivo", "Connected", "", {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text, "notify: no session bus");
  EXPECT_TRUE(fs::is_empty(runtime));
  fs::remove_all(runtime);
}

class Linux_notifier : public ::testing::Test {
 protected:
  static inline fs::path dir;
  static inline pid_t bus = -1;
  static inline pid_t service = -1;

  static void SetUpTestSuite() {
    dir = fs::temp_directory_path() / ("trellivo-notify-e2e-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string address = "unix:path=" + (dir / "bus").string();
    bus = spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address},
                dir / "bus.log");
    ASSERT_GT(bus, 0);
    ASSERT_TRUE(eventually([] { return fs::exists(dir / "bus"); }));
    // Before anything in this process opens the session bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  static void TearDownTestSuite() {
    stop(service);
    stop(bus);
    fs::remove_all(dir);
  }

  std::mutex mutex;
  std::vector<std::string> opened;
  std::unique_ptr<Notifier> notifier = make_platform_notifier({.open_address = [this](const std::string& url) {
    std::lock_guard lock(mutex);
    opened.push_back(url);
  }});

  std::vector<nlohmann::json> service_calls(const std::string& method) {
    std::vector<nlohmann::json> calls;
    std::istringstream lines(read_text(dir / "service.log"));
    for (std::string line; std::getline(lines, line);) {
      auto call = nlohmann::json::parse(line, nullptr, false);
      if (!call.is_discarded() && call["method"] == method) calls.push_back(call);
    }
    return calls;
  }
};

// The tests run in this order: the service joins the bus after the first.
TEST_F(Linux_notifier, WithoutANotificationServiceItIsAnError) {
  const auto result = notifier->Notify("Trellivo", "Connected", "/opt/trellivo/TRV.png",
                                       {{"protocol", "Update", "https://www.trellivo.invalid/"}});
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().text.find("ServiceUnknown"), std::string::npos) << result.error().text;
  std::lock_guard lock(mutex);
  EXPECT_TRUE(opened.empty());
}

TEST_F(Linux_notifier, TheServiceGetsTitleMessageIconAndButtonAndTheButtonOpensTheAddress) {
  service = spawn({"/usr/bin/python3", PROJECT_SOURCE_DIR "/tests/notify/notification_stub.py", "actions,body,body-markup"},
                  dir / "service.log");
  ASSERT_GT(service, 0);
  ASSERT_EQ(std::system("gdbus wait --session --timeout 10 org.freedesktop.Notifications"), 0);

  const std::string message = "Connected. <b>Please</b> update & \"$5\" `x` it's ]]>";
  const std::string address = "https://www.trellivo.invalid/download?os=linux&v=2";
  const auto shown = notifier->Notify("Trellivo", message, "/opt/trellivo/TRV.png", {{"protocol", "Update", address}});
  ASSERT_TRUE(shown.has_value()) << shown.error().text;

  ASSERT_TRUE(eventually([&] { return service_calls("Notify").size() == 1; })) << read_text(dir / "service.log");
  const auto call = service_calls("Notify")[0];
  EXPECT_EQ(call["app_name"], "Trellivo");
  EXPECT_EQ(call["summary"], "Trellivo");
  // The service reads markup in bodies, so the message's own "<" and "&" arrive escaped.
  EXPECT_EQ(call["body"], "Connected. &lt;b&gt;Please&lt;/b&gt; update &amp; &quot;$5&quot; `x` it&apos;s ]]&gt;");
  EXPECT_EQ(call["app_icon"], "/opt/trellivo/TRV.png");
  EXPECT_EQ(call["actions"], (nlohmann::json{"action-0", "Update"}));

  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return !opened.empty();
  }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(opened, std::vector<std::string>{address});
}

TEST_F(Linux_notifier, ANotificationWithoutButtonsOrIcon) {
  ASSERT_GT(service, 0);
  const auto shown = notifier->Notify("Trellivo", "Connected", "", {});
  ASSERT_TRUE(shown.has_value()) << shown.error().text;
  ASSERT_TRUE(eventually([&] { return service_calls("Notify").size() == 2; }));
  const auto call = service_calls("Notify")[1];
  EXPECT_EQ(call["summary"], "Trellivo");
  EXPECT_EQ(call["body"], "Connected");
  EXPECT_EQ(call["app_icon"], "");
  EXPECT_EQ(call["actions"], nlohmann::json::array());
}

TEST_F(Linux_notifier, TextThatIsNotUtf8IsRefusedBeforeTheBus) {
  ASSERT_GT(service, 0);
  const auto before = service_calls("Notify").size();
  for (const auto& [title, message] : {std::pair<std::string, std::string>{"Trellivo", "bad \xC3"}, {"\xFF", "ok"}}) {
    const auto shown = notifier->Notify(title, message, "", {});
    ASSERT_FALSE(shown.has_value());
    EXPECT_EQ(shown.error().text, "notify: text is not UTF-8");
  }
  ASSERT_TRUE(notifier->Notify("Trellivo", "after", "", {}).has_value());
  ASSERT_TRUE(eventually([&] { return service_calls("Notify").size() == before + 1; }));
  EXPECT_EQ(service_calls("Notify").back()["body"], "after");
}

}  // namespace
}  // namespace trellivo
