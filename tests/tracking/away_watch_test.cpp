#include "trellivo/tracking/away_watch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/tracking/log_capture.h"

namespace trellivo {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

struct Sent {
  std::int64_t start;
  std::int64_t length;
  std::string title;
  friend bool operator==(const Sent&, const Sent&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Sent& s) {
    return os << "{" << s.start << ", " << s.length << ", \"" << s.title << "\"}";
  }
};

// A desktop driven by the test: a wall clock that may step, a steady clock that never does, and
// the idle counter, which like the desktop's own runs on the steady clock.
class Away_watch_test : public ::testing::Test {
 protected:
  Away_watch_test() { make_watch(300s); }

  void make_watch(std::chrono::seconds limit) {
    watch = std::make_unique<Away_watch>(Away_watch_ports{
        .tracker = tracker,
        .read_idle = [this]() -> std::expected<Idle_reading, Error> {
          if (idle_fails) return std::unexpected(Error("no screen saver"));
          return Idle_reading{.since_input = steady - last_input, .display_required = display_required};
        },
        .wall_now = [this] { return wall; },
        .steady_now = [this] { return steady; },
        .away_limit = limit,
        .log = log.logger(),
        .untracked = [this](std::int64_t start, std::int64_t end) { untracked.emplace_back(start, end); },
    });
  }

  // One poll per second from the current time on, `title` in front; the user types at each
  // poll while `typing`.
  void hold(int polls, const std::string& title, bool typing) {
    for (int i = 0; i < polls; ++i) {
      if (typing) last_input = steady;
      poll(title);
      advance(1s);
    }
  }
  void poll(const std::string& title) {
    if (!watch->before_sample()) return;
    ++samples;
    tracker.process_win_info(R"({"Title":")" + title + R"(","Owner":{"Name":")" + title + "\"}}\n");
  }
  void advance(milliseconds step) {
    wall += step;
    steady += step;
  }
  std::int64_t wall_s() const { return std::chrono::floor<std::chrono::seconds>(wall).count(); }

  std::vector<Sent> sent() {
    std::vector<Sent> out;
    while (acts.size() > 0) {
      const auto a = acts.take();
      EXPECT_GE(a.Duration, 0) << a.Title;
      out.push_back({a.Timestamp, a.Duration, a.Title});
    }
    return out;
  }
  std::vector<std::string> info_lines() const {
    std::vector<std::string> out;
    for (const auto& line : log.lines()) {
      if (line.starts_with("INFO") || line.starts_with("ERROR")) out.push_back(line);
    }
    return out;
  }

  milliseconds wall = 1'000'000s;
  milliseconds steady = 5s;
  milliseconds last_input = 0s;
  bool display_required = false;
  bool idle_fails = false;
  int samples = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> untracked;
  std::set<std::string> monitored{"A", "B", "C"};
  Bounded_queue<QARTA::Window_info> acts{1000};
  Bounded_queue<TRVX::Doc> docs{100};
  testing::Log_capture log;
  Tracker tracker{Tracker_ports{
      .act_stream_writes = acts,
      .docs_stream_writes = docs,
      .now = [this] { return wall_s(); },
      .is_offline = [] { return false; },
      .reconnect = [] {},
      .is_a_monitored_app = [this](const QARTA::Window_info& w) { return monitored.contains(w.Owner->Name); },
      .log = log.logger(),
      .start_task = [](std::function<void()> job) { job(); },
  }};
  std::unique_ptr<Away_watch> watch;
};

constexpr std::int64_t t0 = 1'000'000;

TEST_F(Away_watch_test, AtTheLimitTheActivityEndsAtTheLastInputAndNoProbeRunsUntilTheUserIsBack) {
  hold(100, "A", true);  // input at t0 .. t0+99
  hold(299, "A", false);
  EXPECT_THAT(sent(), IsEmpty()) << "one second short of the limit";
  EXPECT_FALSE(watch->away());

  hold(1, "A", false);  // t0+399: 300 s without input
  EXPECT_TRUE(watch->away());
  EXPECT_THAT(sent(), ElementsAre(Sent{t0, 99, "A"}));
  EXPECT_EQ(tracker.cur_act(), nullptr);

  const int samples_before = samples;
  hold(600, "A", false);
  EXPECT_EQ(samples, samples_before) << "no probe while away";
  EXPECT_THAT(sent(), IsEmpty());

  // Input half a second before the next poll: that poll samples again, as at start-up.
  advance(-500ms);
  last_input = steady;
  advance(500ms);
  const std::int64_t back = wall_s();
  hold(20, "A", true);
  EXPECT_FALSE(watch->away());
  hold(6, "B", true);
  EXPECT_THAT(sent(), ElementsAre(Sent{back, 20, "A"}));
  EXPECT_THAT(untracked, ElementsAre(std::pair{t0 + 99, back})) << "from the last input to the return";
  EXPECT_THAT(info_lines(), ElementsAre("INFO Away: no input since 1970-01-12 13:48:19 UTC; tracking pauses",
                                        "INFO Back at 1970-01-12 14:03:20 UTC after no input since 1970-01-12 "
                                        "13:48:19 UTC; tracking starts again"));
}

TEST_F(Away_watch_test, AwayWithAPendingCandidateEndsTheActivityAtTheEarlierOfLastInputAndTheCandidate) {
  struct Case {
    std::string name;
    std::chrono::seconds limit;
    int typing_on_a;       // polls of A with input
    int quiet_on_a;        // then polls of A without input
    int b_typing;          // polls of B with input
    int b_quiet;           // then polls of B without input, up to the away poll
    std::vector<Sent> expected;
  };
  const std::vector<Case> cases = {
      // A window that came up on its own (a reminder) after the user left: A ends at the last input.
      {"candidate after the last input", 300s, 50, 296, 0, 4, {{t0, 49, "A"}}},
      // The user switched to B and left within the away limit: A ends at B's first sighting.
      {"glance at the moment of leaving", 3s, 50, 0, 2, 3, {{t0, 50, "A"}}},
      // Long enough on B for it to be promoted: A ends at B's start, B at the last input.
      {"promoted before leaving", 3s, 50, 0, 8, 3, {{t0, 50, "A"}, {t0 + 50, 7, "B"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wall = std::chrono::seconds(t0);
    (void)sent();
    make_watch(c.limit);
    (void)tracker.finish_at_stop();
    hold(c.typing_on_a, "A", true);
    hold(c.quiet_on_a, "A", false);
    hold(c.b_typing, "B", true);
    hold(c.b_quiet, "B", false);
    EXPECT_TRUE(watch->away());
    EXPECT_THAT(sent(), ::testing::ElementsAreArray(c.expected));
    EXPECT_EQ(tracker.candidate_act(), nullptr) << "an unpromoted candidate is dropped, never sent";
  }
}

TEST_F(Away_watch_test, ADisplayKeptOnMeansPresentAndAwayCountsFromWhenItWasReleased) {
  hold(10, "A", true);
  display_required = true;  // a video plays for ten minutes without input
  hold(600, "A", false);
  EXPECT_FALSE(watch->away());
  EXPECT_THAT(sent(), IsEmpty());
  const std::int64_t last_watched = wall_s() - 1;

  display_required = false;
  hold(1, "A", false);
  EXPECT_TRUE(watch->away());
  EXPECT_THAT(sent(), ElementsAre(Sent{t0, last_watched - t0, "A"}));

  display_required = true;  // a meeting starts while away: the user is back
  hold(1, "B", false);
  EXPECT_FALSE(watch->away());
  EXPECT_NE(tracker.cur_act(), nullptr);
}

TEST_F(Away_watch_test, WithoutAnIdleTimeTrackingGoesOnAndAFailedReadIsLoggedOnce) {
  idle_fails = true;
  hold(1000, "A", false);
  EXPECT_FALSE(watch->away());
  EXPECT_EQ(samples, 1000);
  idle_fails = false;
  hold(1, "A", false);
  EXPECT_TRUE(watch->away()) << "once the idle time reads again";
  EXPECT_THAT(info_lines(), ElementsAre("ERROR Failed to read the idle time, the user counts as present: no screen saver",
                                        "INFO The idle time reads again", HasSubstr("INFO Away: ")));

  make_watch(0s);
  hold(1000, "A", false);
  EXPECT_EQ(samples, 2000) << "a limit of 0 turns away detection off";
}

TEST_F(Away_watch_test, AGapBetweenPollsEndsTheActivityAtTheEarlierPollAndTrackingStartsAfresh) {
  struct Case {
    std::string name;
    milliseconds wall_step;
    milliseconds steady_step;
    bool gap;
  };
  const Case cases[] = {
      {"process stopped for a minute", 60s, 60s, true},
      {"machine slept overnight", 10h, 2s, true},  // a steady clock that stops during sleep
      {"wall clock stepped forward", 2h, 1s, true},
      {"wall clock stepped back an hour", -1h, 1s, true},
      {"wall clock stepped back a second", -1s, 1s, true},
      {"a slow poll within the limit", 30s, 30s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wall = std::chrono::seconds(t0);
    (void)sent();
    (void)tracker.finish_at_stop();
    make_watch(300s);
    hold(100, "A", true);  // the last poll is t0+99
    wall += c.wall_step - 1s;
    steady += c.steady_step - 1s;
    const std::int64_t after = wall_s();
    hold(1, "A", true);
    hold(6, "B", true);
    if (c.gap && c.wall_step > 0s) {
      EXPECT_THAT(untracked, ElementsAre(std::pair{t0 + 99, after}));
    } else {
      EXPECT_THAT(untracked, IsEmpty()) << "no stretch to tell";
    }
    untracked.clear();
    if (c.gap) {
      EXPECT_THAT(sent(), ElementsAre(Sent{t0, 99, "A"}, Sent{after, 1, "A"}));
      EXPECT_THAT(info_lines(), Contains(HasSubstr("the activity in progress ends at the earlier poll")));
    } else {
      EXPECT_THAT(sent(), ElementsAre(Sent{t0, after + 1 - t0, "A"}));
    }
    log.clear();
  }
}

TEST_F(Away_watch_test, AwayAfterASleepGapSendsNothingMore) {
  hold(100, "A", true);
  wall += 8h;  // asleep; the idle counter runs on the steady clock, which did not move
  hold(1, "A", false);
  EXPECT_THAT(sent(), ElementsAre(Sent{t0, 99, "A"}));
  hold(300, "A", false);
  EXPECT_TRUE(watch->away());
  EXPECT_THAT(sent(), IsEmpty()) << "the activity after the gap began after the last input";
}

TEST_F(Away_watch_test, ASleepWhileAwayIsPartOfTheOneAwayStretch) {
  hold(100, "A", true);
  hold(300, "A", false);
  ASSERT_TRUE(watch->away());
  wall += 8h;
  steady += 2s;  // a steady clock that stops during sleep
  hold(1, "A", false);
  EXPECT_THAT(untracked, IsEmpty());
  last_input = steady;
  const std::int64_t back = wall_s();
  hold(1, "A", true);
  EXPECT_THAT(untracked, ElementsAre(std::pair{t0 + 99, back}));
}

TEST(Away_limit_test, TheVariableGivesSecondsZeroTurnsOffAndABadValueLogsAndGivesTheDefault) {
  struct Case {
    std::string text;
    std::chrono::seconds limit;
    std::string line;  // the one log line, "" for none
  };
  const Case cases[] = {
      {"", 300s, ""},
      {"45", 45s, ""},
      {"0", 0s, "INFO Away detection is off: TRELLIVO_AWAY_SECONDS is 0"},
      {"604800", 604800s, ""},
      {"604801", 300s, "ERROR"},
      {"-5", 300s, "ERROR"},
      {"5s", 300s, "ERROR"},
      {" 5", 300s, "ERROR"},
      {"five", 300s, "ERROR"},
      {"99999999999999999999999", 300s, "ERROR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    testing::Log_capture log;
    EXPECT_EQ(away_limit_from_env(c.text, log.logger()), c.limit);
    if (c.line.empty()) {
      EXPECT_THAT(log.lines(), IsEmpty());
    } else {
      ASSERT_THAT(log.lines(), ElementsAre(::testing::StartsWith(c.line)));
    }
  }
  testing::Log_capture log;
  (void)away_limit_from_env("5min", log.logger());
  EXPECT_THAT(log.lines(), ElementsAre("ERROR TRELLIVO_AWAY_SECONDS is not a number of seconds from 0 to 604800: "
                                       "\"5min\"; away after 300 s"));
}

TEST(Open_idle_time_test, OffMakesNothingAndAMissingDesktopIsLoggedOnce) {
  struct Fixed_idle final : Idle_time {
    std::expected<Idle_reading, Error> read() override { return Idle_reading{}; }
    std::string source() const override { return "the test's counter"; }
  };
  int made = 0;
  const auto works = [&]() -> std::expected<std::unique_ptr<Idle_time>, Error> {
    ++made;
    return std::make_unique<Fixed_idle>();
  };
  const auto fails = [&]() -> std::expected<std::unique_ptr<Idle_time>, Error> {
    ++made;
    return std::unexpected(Error("no X display"));
  };
  testing::Log_capture log;
  EXPECT_EQ(open_idle_time(0s, works, log.logger()), nullptr);
  EXPECT_EQ(made, 0) << "no display connection when away detection is off";
  EXPECT_EQ(open_idle_time(300s, fails, log.logger()), nullptr);
  EXPECT_NE(open_idle_time(45s, works, log.logger()), nullptr);
  EXPECT_THAT(log.lines(), ElementsAre("INFO Away detection is off: no X display",
                                       "INFO Away after 45 s without input (the test's counter)"));
}

TEST(Idle_ticks_test, TheDifferenceOfTwo32BitTicksSurvivesTheWrap) {
  EXPECT_EQ(ticks_between(1000, 4000), 3000ms);
  EXPECT_EQ(ticks_between(0xFFFFFF00u, 0x100u), 0x200ms);
  EXPECT_EQ(ticks_between(0xFFFFFFFFu, 0u), 1ms);
  EXPECT_EQ(ticks_between(5, 5), 0ms);
}

}  // namespace
}  // namespace trellivo
