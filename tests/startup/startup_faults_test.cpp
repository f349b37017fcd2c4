// Start-up's threads with parts that throw: the start-up task, the menu task and the poller each
// log one line and recover, and where a restart is the recovery the activity in progress is
// finished and saved before the process ends.
#include <atomic>
#include <condition_variable>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/tracking/log_capture.h"
#include "trellivo/platform/tray_headless.h"
#include "trellivo/shell/lifecycle.h"
#include "trellivo/shell/startup.h"

namespace trellivo {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Start-up's threads are detached, as in the program, where they run until the process ends: one
// may still be returning from its last call when a test ends, so what they use is kept until the
// test program ends.
struct World {
  void note(std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;
  int polls = 0;
  bool menu_built = false;
  testing::Log_capture log;
  Translations translations;
  Headless_tray tray;
  Lifecycle life{[this](int status) { note("exit " + std::to_string(status)); }};
  std::unique_ptr<Startup> startup;
};

World& kept_world() {
  static auto* const worlds = new std::vector<std::unique_ptr<World>>;
  return *worlds->emplace_back(new World);
}

class Startup_faults : public ::testing::Test {
 protected:
  void note(std::string event) { w.note(std::move(event)); }
  std::vector<std::string> events() {
    std::lock_guard lock(w.mutex);
    return w.events;
  }
  bool wait_for(const std::function<bool()>& done) {
    std::unique_lock lock(w.mutex);
    return w.changed.wait_for(lock, 10s, done);
  }
  bool exited() {
    return wait_for([&] { return std::find(w.events.begin(), w.events.end(), "exit 0") != w.events.end(); });
  }
  bool polled(int times) {
    return wait_for([&] { return w.polls >= times; });
  }
  std::size_t lines_with(std::string_view part) {
    const auto lines = w.log.lines();
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != l.npos; }));
  }

  // Every part behaves; a test makes one of them throw. The restart ends in exit_process, as the
  // program's does.
  Startup_parts parts() {
    return Startup_parts{
        .build_menu =
            [this] {
              std::lock_guard lock(w.mutex);
              w.menu_built = true;
              w.changed.notify_all();
            },
        .load_session = [] {},
        .get_or_create_unsent_activity_file = [] {},
        .get_activities_from_unsent_file = [] { return std::expected<void, Error>(); },
        .connect_saved_session = [] {},
        .process_win_info =
            [this](std::string_view) {
              std::lock_guard lock(w.mutex);
              ++w.polls;
              w.changed.notify_all();
            },
        .before_sample = [] { return true; },
        .finish_activity_in_progress = [this] { note("finish"); },
        .save_unsent_activities_to_file = [this] { note("save"); },
        .run_FE = [] {},
        .restart_program =
            [this] {
              note("restart");
              w.life.exit_process(0);
            },
    };
  }

  void start(Startup_parts with) {
    w.startup = std::make_unique<Startup>(
        w.log.logger(), w.translations,
        Startup_platform{
            .tray = w.tray,
            .life = w.life,
            .run_program = [](const std::string& program,
                              const Run_limits&) -> std::expected<std::string, Error> {
              if (program.ends_with("machine-tag")) return "hw-1";
              return R"({"Title":"Plan","Owner":{"Name":"Editor"}})";
            },
            .read_file = [](const std::string& path) -> std::expected<std::string, Error> {
              return path.ends_with(".json") ? "{}" : "icon";
            },
            .poll_period = 5ms,
        },
        std::move(with));
    w.startup->onReady();
  }

  void TearDown() override {
    // Whatever the test left running stops now; the menu task is done with `startup` once it
    // has built the menu (a test whose menu throws waits for its restart instead).
    w.life.exit_process(0);
    if (!menu_throws) {
      EXPECT_TRUE(wait_for([&] { return w.menu_built; }));
    }
  }

  World& w = kept_world();
  bool menu_throws = false;
};

TEST_F(Startup_faults, APollThatThrowsIsLoggedAndPollingGoesOn) {
  auto with = parts();
  auto count = std::make_shared<std::atomic<int>>(0);
  with.process_win_info = [this, count, keep = with.process_win_info](std::string_view output) {
    if (++*count == 2) throw std::runtime_error("probe output broke");
    keep(output);
  };
  start(std::move(with));
  ASSERT_TRUE(polled(4));
  EXPECT_EQ(lines_with("ERROR poller: unexpected exception: probe output broke"), 1u);
  EXPECT_THAT(events(), ElementsAre()) << "no restart for one poll";
  w.life.exit_process(0);
  EXPECT_THAT(events(), ElementsAre("finish", "save", "exit 0"));
}

TEST_F(Startup_faults, TheStartUpTaskThatThrowsRestartsKeepingTheActivityInProgress) {
  auto with = parts();
  with.run_FE = [] { throw std::runtime_error("front end broke"); };
  start(std::move(with));
  ASSERT_TRUE(exited());
  EXPECT_EQ(lines_with("ERROR start-up: unexpected exception: front end broke"), 1u);
  EXPECT_THAT(events(), ElementsAre("restart", "finish", "save", "exit 0"));
}

TEST_F(Startup_faults, TheMenuTaskThatThrowsRestartsKeepingTheActivityInProgress) {
  auto with = parts();
  menu_throws = true;
  // Once tracking runs, so that there is an activity in progress to keep.
  with.build_menu = [this] {
    polled(2);
    throw std::runtime_error("menu broke");
  };
  start(std::move(with));
  ASSERT_TRUE(exited());
  EXPECT_EQ(lines_with("ERROR menu: unexpected exception: menu broke"), 1u);
  EXPECT_THAT(events(), ElementsAre("restart", "finish", "save", "exit 0"));
}

TEST_F(Startup_faults, FinishingTheActivityInProgressThrowsAndTheSaveStillRuns) {
  auto with = parts();
  with.finish_activity_in_progress = [] { throw std::runtime_error("tracker broke"); };
  start(std::move(with));
  ASSERT_TRUE(polled(1));
  w.life.exit_process(0);
  EXPECT_EQ(lines_with("ERROR stop: unexpected exception: tracker broke"), 1u);
  EXPECT_THAT(events(), ElementsAre("save", "exit 0"));
}

}  // namespace
}  // namespace trellivo
