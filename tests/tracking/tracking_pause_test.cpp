#include "trellivo/tracking/tracking_pause.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/tracking/log_capture.h"
#include "trellivo/tracking/tracker.h"

namespace trellivo {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Gap = dayview::Day_gap;

constexpr std::int64_t t0 = 1'000'000;

struct Sent {
  std::int64_t start;
  std::int64_t length;
  std::string title;
  friend bool operator==(const Sent&, const Sent&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Sent& s) {
    return os << "{" << s.start << ", " << s.length << ", \"" << s.title << "\"}";
  }
};

struct Noted {
  std::int64_t start, end;
  friend bool operator==(const Noted&, const Noted&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Noted& g) {
    return os << "[" << g.start << ", " << g.end << "]";
  }
};

// What happens to the program, in order. A poll takes one second: the sample (when the pause lets
// it be taken) at the current time, then the clock moves on. A wait moves the clock without a poll.
struct Step {
  enum Kind { poll, wait, pause, resume, stop, sleep } kind;
  int count = 1;  // polls or seconds; for a sleep, how many seconds back its gap began
  std::string title = {};
};
Step polls(int n, std::string title) { return {Step::poll, n, std::move(title)}; }
Step paused_polls(int n) { return {Step::poll, n, ""}; }
Step wait(int seconds) { return {Step::wait, seconds}; }
constexpr Step pause{Step::pause}, resume{Step::resume}, stop{Step::stop};
// The watch will find, at its next run, that the polls stopped `seconds` ago (the machine slept).
Step slept_since(int seconds) { return {Step::sleep, seconds}; }

// A tracker behind the pause, as the program wires them: a wall clock in whole seconds, a watch
// that may break off the activity itself, and every collaborator recorded.
class Pause_fixture {
 public:
  explicit Pause_fixture(std::optional<std::int64_t> inherited = std::nullopt) {
    pause = std::make_unique<Tracking_pause>(
        Tracking_pause_ports{
            .now = [this] { return now.load(); },
            .break_off = [this](std::int64_t end) { tracker.break_off(end); },
            .watch =
                [this] {
                  ++watched;
                  if (watch_breaks_at) tracker.break_off(*std::exchange(watch_breaks_at, std::nullopt));
                  return true;
                },
            .watch_afresh = [this] { ++afresh; },
            .show = [this](bool paused) { shown.push_back(paused); },
            .note_gap =
                [this](const Gap& gap) {
                  EXPECT_EQ(gap.kind, Gap::Kind::paused);
                  std::lock_guard lock(gaps_mutex);  // resumes come from several threads
                  gaps.push_back({gap.start_s, gap.end_s});
                },
            .log = log.logger(),
        },
        inherited);
  }

  void sample(const std::string& title) {
    ++samples;
    tracker.process_win_info(R"({"Title":")" + title + R"(","Owner":{"Name":")" + title + "\"}}\n");
  }

  void run(const std::vector<Step>& steps) {
    for (const auto& step : steps) {
      switch (step.kind) {
        case Step::poll:
          for (int i = 0; i < step.count; ++i) {
            if (pause->before_sample()) sample(step.title);
            ++now;
          }
          break;
        case Step::wait:
          now += step.count;
          break;
        case Step::pause:
          pause->set_paused(true);
          break;
        case Step::resume:
          pause->set_paused(false);
          break;
        case Step::stop:
          // As the stop path does it.
          pause->at_stop();
          if (auto finished = tracker.finish_at_stop()) finished_at_stop.push_back(std::move(*finished));
          break;
        case Step::sleep:
          watch_breaks_at = now - step.count;
          break;
      }
    }
  }

  std::vector<Sent> sent() {
    std::vector<Sent> out;
    while (acts.size() > 0) {
      const auto a = acts.take();
      out.push_back({a.Timestamp, a.Duration, a.Title});
    }
    return out;
  }

  std::vector<std::string> info_lines() const {
    std::vector<std::string> out;
    for (const auto& line : log.lines()) {
      if (!line.starts_with("DEBUG")) out.push_back(line);
    }
    return out;
  }

  std::atomic<std::int64_t> now{t0};
  int samples = 0, watched = 0, afresh = 0;
  std::optional<std::int64_t> watch_breaks_at;
  std::vector<bool> shown;
  std::mutex gaps_mutex;
  std::vector<Noted> gaps;
  std::vector<QARTA::Window_info> finished_at_stop;
  Bounded_queue<QARTA::Window_info> acts{1000};
  Bounded_queue<TRVX::Doc> docs{100};
  testing::Log_capture log;
  Tracker tracker{Tracker_ports{
      .act_stream_writes = acts,
      .docs_stream_writes = docs,
      .now = [this] { return now.load(); },
      .is_offline = [] { return false; },
      .reconnect = [] {},
      .is_a_monitored_app = [](const QARTA::Window_info&) { return true; },
      .log = log.logger(),
      .start_task = [](std::function<void()> job) { job(); },
  }};
  std::unique_ptr<Tracking_pause> pause;
};

struct Pause_case {
  const char* name;
  std::vector<Step> steps;
  std::vector<Sent> sent;
  std::vector<Noted> gaps;
  int samples;
  std::optional<Sent> current;  // the activity in progress at the end (its length unused)
};

const Pause_case pause_cases[] = {
    {"activity in progress ends at the pause, the same window after the resume is a new one",
     {polls(20, "A"), pause, paused_polls(10), resume, polls(6, "A"), polls(6, "B")},
     {{t0, 20, "A"}, {t0 + 30, 6, "A"}},
     {{t0 + 20, t0 + 30}},
     32,
     Sent{t0 + 36, 0, "B"}},
    {"only a candidate: the activity ends at its first sighting and the candidate is never told",
     {polls(20, "A"), polls(3, "B"), pause, paused_polls(5), resume, polls(7, "C")},
     {{t0, 20, "A"}},
     {{t0 + 23, t0 + 28}},
     30,
     Sent{t0 + 28, 0, "C"}},
    {"double pause and double resume count once",
     {polls(10, "A"), pause, wait(1), pause, paused_polls(4), resume, wait(1), resume, polls(3, "A")},
     {{t0, 10, "A"}},
     {{t0 + 10, t0 + 15}},
     13,
     Sent{t0 + 16, 0, "A"}},
    {"a pause and a resume between two polls still end the activity at the pause",
     {polls(10, "A"), pause, wait(2), resume, polls(5, "A")},
     {{t0, 10, "A"}},
     {{t0 + 10, t0 + 12}},
     15,
     Sent{t0 + 12, 0, "A"}},
    {"the first poll after a resume is the first sample: the window is current at once",
     {polls(10, "A"), pause, paused_polls(3), resume, polls(1, "B"), polls(6, "C")},
     {{t0, 10, "A"}, {t0 + 13, 1, "B"}},
     {{t0 + 10, t0 + 13}},
     17,
     Sent{t0 + 14, 0, "C"}},
    {"stop while paused: nothing is finished at the stop and the stretch up to it is noted",
     {polls(10, "A"), pause, paused_polls(5), stop},
     {{t0, 10, "A"}},
     {{t0 + 10, t0 + 15}},
     10,
     std::nullopt},
    {"stop before any poll saw the pause: the activity still ends at the pause",
     {polls(10, "A"), pause, wait(3), stop},
     {{t0, 10, "A"}},
     {{t0 + 10, t0 + 13}},
     10,
     std::nullopt},
    {"a sleep found at the pause's poll ends the activity where the polls stopped",
     {polls(10, "A"), slept_since(4), wait(100), pause, paused_polls(2), resume},
     {{t0, 6, "A"}},
     {{t0 + 110, t0 + 112}},
     10,
     std::nullopt},
    {"a resume with the clock stepped back notes no stretch",
     {polls(10, "A"), pause, wait(-30), resume, polls(2, "B")},
     {{t0, 10, "A"}},
     {},
     12,
     Sent{t0 - 20, 0, "B"}},
};

TEST(Tracking_pause_test, PauseResumeAndStopEndActivitiesAndNoteTheStretch) {
  for (const auto& c : pause_cases) {
    SCOPED_TRACE(c.name);
    Pause_fixture f;
    f.run(c.steps);
    EXPECT_THAT(f.sent(), ElementsAreArray(c.sent));
    EXPECT_THAT(f.gaps, ElementsAreArray(c.gaps));
    EXPECT_EQ(f.samples, c.samples) << "no probe runs while paused";
    EXPECT_TRUE(f.finished_at_stop.empty());
    const auto* current = f.tracker.cur_act();
    ASSERT_EQ(current != nullptr, c.current.has_value());
    if (current) {
      EXPECT_EQ((Sent{current->Timestamp, 0, current->Title}), *c.current);
    }
  }
}

TEST(Tracking_pause_test, StateLogAndShowsChangeOncePerChange) {
  Pause_fixture f;
  f.run({polls(3, "A")});
  EXPECT_EQ(f.pause->paused_since(), std::nullopt);
  f.run({pause, wait(5), pause});
  EXPECT_EQ(f.pause->paused_since(), t0 + 3) << "a second pause keeps the first one's start";
  f.run({resume, resume, pause});
  EXPECT_EQ(f.pause->paused_since(), t0 + 8);
  EXPECT_THAT(f.shown, ElementsAre(true, false, true));
  EXPECT_THAT(f.info_lines(), ElementsAre("INFO Tracking paused", "INFO Tracking resumed", "INFO Tracking paused"));
}

// The watch (away detection) runs at every tracked poll and at the pause's poll, never while
// paused, and forgets the skipped polls before the first poll after a resume.
TEST(Tracking_pause_test, TheWatchSleepsWithThePause) {
  Pause_fixture f;
  f.run({polls(5, "A")});
  EXPECT_EQ(f.watched, 5);
  f.run({pause, paused_polls(10)});
  EXPECT_EQ(f.watched, 6);
  EXPECT_EQ(f.afresh, 0);
  f.run({resume, polls(2, "A")});
  EXPECT_EQ(f.watched, 8);
  EXPECT_EQ(f.afresh, 1);
  // Paused again, resumed and paused once more between two polls: the polls skipped in the first
  // of those pauses are forgotten before the watch looks at the second one's poll.
  f.run({pause, paused_polls(3), resume, pause, paused_polls(1), resume, polls(1, "A")});
  EXPECT_EQ(f.watched, 11);
  EXPECT_EQ(f.afresh, 2);
  f.run({stop});
  EXPECT_EQ(f.watched, 12) << "the stop checks like a poll";
  ASSERT_EQ(f.finished_at_stop.size(), 1u);
  EXPECT_EQ(f.finished_at_stop[0].Timestamp, t0 + 21);
}

// A copy started by the program itself after a lost connection stays paused: the sample start-up
// takes before the first poll is dropped, and the stretch it notes starts with the copy.
TEST(Tracking_pause_test, AnInheritedPauseHoldsFromTheStart) {
  Pause_fixture f(t0 - 500);
  EXPECT_EQ(f.pause->paused_since(), t0 - 500);
  EXPECT_THAT(f.shown, ElementsAre(true));
  f.sample("A");  // start-up's first sample, taken without asking
  f.run({wait(1), paused_polls(10), resume, polls(2, "B")});
  EXPECT_THAT(f.sent(), ElementsAre());
  EXPECT_THAT(f.gaps, ElementsAre(Noted{t0, t0 + 11}));
  ASSERT_NE(f.tracker.cur_act(), nullptr);
  EXPECT_EQ(f.tracker.cur_act()->Timestamp, t0 + 11);
  EXPECT_THAT(f.info_lines(), ElementsAre("INFO Tracking stays paused, as it was before the restart",
                                          "INFO Tracking resumed"));
}

TEST(Tracking_pause_test, TheVariableCarriesThePauseOrNothing) {
  testing::Log_capture log;
  struct Case {
    const char* text;
    std::optional<std::int64_t> since;
    bool logged;
  };
  const Case cases[] = {{"", std::nullopt, false}, {"1700000000", 1'700'000'000, false},
                        {"-5", -5, false},         {"12 ", t0, true},
                        {"soon", t0, true},        {"99999999999999999999", t0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    log.clear();
    const auto since = inherited_pause(c.text, t0, log.logger());
    EXPECT_EQ(since, c.since);
    EXPECT_EQ(since ? inherited_pause(paused_since_text(since), t0, log.logger()) : std::nullopt, since);
    EXPECT_EQ(log.lines().size(), c.logged ? 1u : 0u);
  }
  EXPECT_EQ(paused_since_text(std::nullopt), "");
}

// The menu task and the front end's thread change the pause while the poller samples: every
// change is shown in order, so the last show is the state in force, and the stretches noted never
// overlap.
TEST(Tracking_pause_test, ChangesFromTwoThreadsWhileThePollerSamples) {
  Pause_fixture f;
  std::atomic<bool> done{false};
  std::thread poller([&] {
    while (!done) {
      if (f.pause->before_sample()) f.sample("A");
      ++f.now;
    }
  });
  const auto toggler = [&](bool first) {
    for (int i = 0; i < 2000; ++i) f.pause->set_paused(first == (i % 2 == 0));
  };
  std::thread menu(toggler, true), frontend(toggler, false);
  menu.join();
  frontend.join();
  done = true;
  poller.join();
  f.pause->set_paused(true);
  ASSERT_FALSE(f.shown.empty());
  EXPECT_TRUE(f.shown.back());
  for (std::size_t i = 1; i < f.shown.size(); ++i) ASSERT_NE(f.shown[i], f.shown[i - 1]) << i;
  // Noted outside the lock, so not necessarily in order.
  std::sort(f.gaps.begin(), f.gaps.end(), [](const Noted& a, const Noted& b) { return a.start < b.start; });
  for (std::size_t i = 1; i < f.gaps.size(); ++i) EXPECT_LE(f.gaps[i - 1].end, f.gaps[i].start);
}

}  // namespace
}  // namespace trellivo
