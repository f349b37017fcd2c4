#include "trellivo/tracking/tracker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/tracking/log_capture.h"

namespace trellivo {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// One poll: at `time`, the probe reports `title` owned by `owner` (none when empty) in `category`.
struct Sample {
  std::int64_t time;
  std::string title;
  std::string owner;
  std::int64_t category = 0;
};

// A window held in front for the polls from..to (inclusive, one per second).
std::vector<Sample> hold(std::int64_t from, std::int64_t to, const std::string& title, const std::string& owner,
                         std::int64_t category = 0) {
  std::vector<Sample> polls;
  for (std::int64_t t = from; t <= to; ++t) polls.push_back({t, title, owner, category});
  return polls;
}

std::vector<Sample> script(std::initializer_list<std::vector<Sample>> parts) {
  std::vector<Sample> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The probe's line for a sample, ending with its line break.
std::string probe_line(const Sample& s) {
  std::string line = "{\"Title\":" + quoted(s.title) + ",\"Curated_title\":" + quoted("curated " + s.title) +
                     ",\"Doc\":" + quoted("doc " + s.title) + ",\"URL\":" + quoted("C:/docs/" + s.title) +
                     ",\"App_cat_nb\":" + std::to_string(s.category);
  if (!s.owner.empty()) {
    line += ",\"Owner\":{\"Name\":" + quoted(s.owner) + ",\"Path\":" + quoted("/Device/" + s.owner) +
            ",\"Pid\":4312}";
  }
  return line + "}\n";
}

// What reached the server, in the fields the event is built from.
struct Sent {
  std::int64_t start;
  std::int64_t length;
  std::string title;
  std::string owner;
  std::int64_t category;
  friend bool operator==(const Sent&, const Sent&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Sent& s) {
    return os << "{" << s.start << ", " << s.length << ", \"" << s.title << "\", \"" << s.owner << "\", "
              << s.category << "}";
  }
};

class Tracker_test : public ::testing::Test {
 protected:
  Tracker_test()
      : tracker(Tracker_ports{
            .act_stream_writes = acts,
            .docs_stream_writes = docs,
            .now = [this] { return now; },
            .is_offline = [this] { return offline; },
            .reconnect = [this] { reconnects.push_back(now); },
            .is_a_monitored_app =
                [this](const QARTA::Window_info& w) { return monitored_owners.contains(w.Owner->Name); },
            .log = log.logger(),
            .start_task = [this](std::function<void()> job) {
              ++tasks_started;
              job();
            },
        }) {}

  void run(const std::vector<Sample>& polls) {
    for (const auto& poll : polls) {
      now = poll.time;
      tracker.process_win_info(probe_line(poll));
    }
  }

  std::vector<QARTA::Window_info> sent_records() {
    std::vector<QARTA::Window_info> out;
    while (acts.size() > 0) out.push_back(acts.take());
    return out;
  }

  std::vector<Sent> sent() {
    std::vector<Sent> out;
    for (const auto& a : sent_records()) {
      out.push_back({a.Timestamp, a.Duration, a.Title, a.Owner ? a.Owner->Name : "<none>", a.App_cat_nb});
    }
    return out;
  }

  Bounded_queue<QARTA::Window_info> acts{1000};
  Bounded_queue<TRVX::Doc> docs{100};
  std::int64_t now = 0;
  bool offline = false;
  std::vector<std::int64_t> reconnects;
  int tasks_started = 0;
  std::set<std::string> monitored_owners{"Editor", "Browser"};
  testing::Log_capture log;
  Tracker tracker;
};

TEST_F(Tracker_test, ThirtySecondsThenTenSendsTheFirstWithItsLengthAndKeepsTheSecondCurrent) {
  run(script({hold(1000, 1029, "A", "Editor"), hold(1030, 1039, "B", "Editor")}));

  EXPECT_THAT(sent(), ElementsAre(Sent{1000, 30, "A", "Editor", 0}));
  ASSERT_NE(tracker.cur_act(), nullptr);
  EXPECT_EQ(tracker.cur_act()->Title, "B");
  EXPECT_EQ(tracker.cur_act()->Timestamp, 1030);
  EXPECT_EQ(tracker.candidate_act(), tracker.cur_act());
  EXPECT_THAT(log.lines(), ElementsAre("DEBUG Initial candidate activity: A (Editor)",
                                       "DEBUG New candidate activity: B (Editor)",
                                       "DEBUG Candidate is now considered current activity",
                                       "DEBUG Sending monitored activity to server: A (Editor)",
                                       "DEBUG Send act curated A (Editor) to stream"));
}

TEST_F(Tracker_test, AWindowNeedsFiveFurtherMatchesBeforeItIsPromoted) {
  run(script({hold(0, 9, "A", "Editor"), hold(10, 14, "B", "Editor")}));
  EXPECT_THAT(sent(), IsEmpty());
  EXPECT_EQ(tracker.cur_act()->Title, "A");
  EXPECT_EQ(tracker.candidate_act()->Title, "B");

  run(hold(15, 15, "B", "Editor"));
  EXPECT_THAT(sent(), ElementsAre(Sent{0, 10, "A", "Editor", 0}));
}

TEST_F(Tracker_test, AGlanceThatComesBackIsAbsorbedIntoTheSurroundingActivity) {
  run(script({hold(0, 19, "A", "Editor"), hold(20, 22, "B", "Editor"), hold(23, 40, "A", "Editor")}));
  EXPECT_THAT(sent(), IsEmpty());
  EXPECT_THAT(log.lines(), Contains("DEBUG Reverting to previous candidate activity"));
  EXPECT_EQ(tracker.cur_act()->Title, "A");
  EXPECT_EQ(tracker.candidate_act(), tracker.cur_act());
  EXPECT_EQ(tracker.cur_act()->Duration, 19 + 17) << "the match count goes on from where it stood";

  run(hold(41, 46, "C", "Editor"));
  EXPECT_THAT(sent(), ElementsAre(Sent{0, 41, "A", "Editor", 0}));
}

TEST_F(Tracker_test, ACandidateReplacedBeforePromotionIsNeverReported) {
  run(script({hold(0, 9, "A", "Editor"), hold(10, 12, "B", "Editor"), hold(13, 18, "C", "Editor")}));
  EXPECT_THAT(sent(), ElementsAre(Sent{0, 13, "A", "Editor", 0}));
  EXPECT_EQ(tracker.cur_act()->Title, "C");
  EXPECT_EQ(tracker.cur_act()->Timestamp, 13);
}

TEST_F(Tracker_test, IdentityIsTheTitleAndTheOwnerNameByteForByte) {
  struct Case {
    std::string title;
    std::string owner;
    std::int64_t category;
    bool new_window;
  };
  const Case cases[] = {
      {"Docs - Tab 1", "Browser", 1, false},
      {"Docs - Tab 1", "Browser", 7, false},  // the category is not part of the identity
      {"Docs - Tab 2", "Browser", 1, true},   // a tab change
      {"Docs - Tab 1", "Editor", 1, true},    // the same title under another owner
      {"Docs - Tab 1", "browser", 1, true},
      {"docs - tab 1", "Browser", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title + " / " + c.owner);
    log.clear();
    Tracker fresh(Tracker_ports{.act_stream_writes = acts,
                                .docs_stream_writes = docs,
                                .now = [this] { return now; },
                                .is_offline = [] { return false; },
                                .reconnect = [] {},
                                .is_a_monitored_app = [](const QARTA::Window_info&) { return true; },
                                .log = log.logger(),
                                .start_task = {}});
    for (const auto& poll : script({hold(0, 9, "Docs - Tab 1", "Browser", 1), hold(10, 15, c.title, c.owner, c.category)})) {
      now = poll.time;
      fresh.process_win_info(probe_line(poll));
    }
    const auto out = sent();
    if (c.new_window) {
      EXPECT_THAT(out, ElementsAre(Sent{0, 10, "Docs - Tab 1", "Browser", 1}));
    } else {
      EXPECT_THAT(out, IsEmpty());
      EXPECT_EQ(fresh.cur_act()->Duration, 15);
    }
  }
}

TEST_F(Tracker_test, ConsecutiveUnmonitoredActivitiesMergeAndLeaveWithoutDetails) {
  run(script({hold(100, 109, "Level 3", "Game", 16), hold(110, 119, "Playlist", "Player", 13),
              hold(120, 125, "A", "Editor", 5)}));

  const auto records = sent_records();
  ASSERT_EQ(records.size(), 1u);
  const auto& merged = records[0];
  EXPECT_EQ(merged.Timestamp, 100);
  EXPECT_EQ(merged.Duration, 20);
  EXPECT_EQ(merged.App_cat_nb, 0);
  EXPECT_EQ(merged.Title, "");
  EXPECT_EQ(merged.Curated_title, "");
  EXPECT_EQ(merged.Doc, "");
  EXPECT_EQ(merged.URL, "");
  ASSERT_TRUE(merged.Owner);
  EXPECT_EQ(merged.Owner->Name, "");
  EXPECT_EQ(merged.Owner->Path, "/Device/Player") << "the owner's other fields stay";
  EXPECT_EQ(merged.Owner->Pid, 4312u);
  EXPECT_FALSE(merged.Is_monitored);
  EXPECT_THAT(log.lines(), ElementsAre("DEBUG Initial candidate activity", "DEBUG New unmonitored candidate activity",
                                       "DEBUG Candidate is now considered current activity",
                                       "DEBUG New candidate activity: A (Editor)",
                                       "DEBUG Candidate is now considered current activity",
                                       "DEBUG Unmonitored activity not detailed sent to server",
                                       "DEBUG Send act  () to stream"));
}

TEST_F(Tracker_test, AMonitoredActivityFollowedByAnUnmonitoredOneIsSentInFull) {
  run(script({hold(0, 9, "A", "Editor", 5), hold(10, 15, "Level 3", "Game", 16)}));

  const auto records = sent_records();
  ASSERT_EQ(records.size(), 1u);
  const auto& full = records[0];
  EXPECT_EQ(full.Timestamp, 0);
  EXPECT_EQ(full.Duration, 10);
  EXPECT_EQ(full.Title, "A");
  EXPECT_EQ(full.Curated_title, "curated A");
  EXPECT_EQ(full.Doc, "doc A");
  EXPECT_EQ(full.URL, "C:/docs/A");
  EXPECT_EQ(full.App_cat_nb, 5);
  EXPECT_EQ(full.Owner->Name, "Editor");
  EXPECT_TRUE(full.Is_monitored);
}

TEST_F(Tracker_test, ReconnectStartsOnItsOwnTaskAtEveryTenthMatchWhileOffline) {
  struct Case {
    std::int64_t online_from;  // the poll from which the link is up
    std::vector<std::int64_t> reconnect_at;
  };
  const Case cases[] = {{1000, {10, 20, 30}}, {21, {10, 20}}, {0, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.online_from);
    reconnects.clear();
    tasks_started = 0;
    Tracker fresh(Tracker_ports{.act_stream_writes = acts,
                                .docs_stream_writes = docs,
                                .now = [this] { return now; },
                                .is_offline = [this, &c] { return now < c.online_from; },
                                .reconnect = [this] { reconnects.push_back(now); },
                                .is_a_monitored_app = [](const QARTA::Window_info&) { return true; },
                                .log = log.logger(),
                                .start_task = [this](std::function<void()> job) {
                                  ++tasks_started;
                                  job();
                                }});
    for (const auto& poll : hold(0, 30, "A", "Editor")) {
      now = poll.time;
      fresh.process_win_info(probe_line(poll));
    }
    EXPECT_EQ(reconnects, c.reconnect_at);
    EXPECT_EQ(tasks_started, static_cast<int>(c.reconnect_at.size()));
  }
}

TEST_F(Tracker_test, ADocumentsRefreshIsQueuedAtEveryFiftyFifthMatchOfASteadyWindow) {
  run(hold(0, 54, "A", "Editor"));
  EXPECT_EQ(docs.size(), 0u);
  run(hold(55, 55, "A", "Editor"));
  EXPECT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs.take(), TRVX::Doc{});
  run(hold(56, 110, "A", "Editor"));
  EXPECT_EQ(docs.size(), 1u);
}

TEST_F(Tracker_test, AFullDocumentsQueueDoesNotHoldUpThePoll) {
  for (int i = 0; i < 100; ++i) docs.put(TRVX::Doc{});
  run(hold(0, 60, "A", "Editor"));
  EXPECT_EQ(docs.size(), 100u);
  EXPECT_EQ(tracker.cur_act()->Duration, 60);
}

TEST_F(Tracker_test, SamplesWithoutOwnerGetTheUnknownOwnerAndMatchEachOther) {
  monitored_owners.insert("Unknown");
  run(hold(0, 9, "Untitled", ""));
  EXPECT_EQ(tracker.cur_act()->Owner->Name, "Unknown");
  EXPECT_EQ(tracker.cur_act()->Duration, 9);
  EXPECT_THAT(log.lines(), ElementsAre("DEBUG Initial candidate activity: Untitled (Unknown)"));
}

TEST_F(Tracker_test, AFullActivityQueueDropsTheFinishedActivityWithAnAlert) {
  for (int i = 0; i < 1000; ++i) acts.put(QARTA::Window_info{});
  run(script({hold(0, 9, "A", "Editor"), hold(10, 15, "B", "Editor")}));

  EXPECT_EQ(acts.size(), 1000u);
  EXPECT_THAT(log.lines(), Contains("ALERT Activities stream is full, dropping activity"));
  EXPECT_THAT(log.lines(), Not(Contains(StartsWith("DEBUG Send act"))));
  EXPECT_EQ(tracker.cur_act()->Title, "B") << "promotion goes on";
}

TEST_F(Tracker_test, EmptyAndUndecodableOutputsChangeNothing) {
  run(script({hold(0, 9, "A", "Editor"), hold(10, 12, "B", "Editor")}));
  const QARTA::Window_info current = *tracker.cur_act();
  const QARTA::Window_info candidate = *tracker.candidate_act();
  log.clear();

  const std::string bad[] = {
      "{\"Title\":\"B\",\"Owner\":{\"Name\":\"Editor\"}} trailing",
      "exec: \"focus-probe\": file does not exist",
      "[1, 2]",
      "{\"Title\":5}",
      "{\"Title\":\"B\"",
  };
  tracker.process_win_info("");
  for (const auto& text : bad) tracker.process_win_info(text);

  EXPECT_EQ(*tracker.cur_act(), current);
  EXPECT_EQ(*tracker.candidate_act(), candidate);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1 + std::size(bad));
  EXPECT_EQ(lines[0], "ERROR Empty activity");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_THAT(lines[i], StartsWith("ERROR Error unmarshalling window info: "));
    EXPECT_GT(lines[i].size(), std::string("ERROR Error unmarshalling window info: ").size());
  }
  EXPECT_THAT(sent(), IsEmpty());
}

// At a stop request the activity in progress is finished with its length so far, as a
// promotion would send it; a candidate that was never promoted is part of it.
TEST_F(Tracker_test, AStopFinishesTheActivityInProgressAsAPromotionWould) {
  struct Case {
    std::string name;
    std::vector<Sample> polls;
    std::optional<Sent> kept;
  };
  const Case cases[] = {
      {"monitored, nine seconds", hold(1000, 1008, "A", "Editor"), Sent{1000, 9, "A", "Editor", 0}},
      {"unmonitored: without details", hold(1000, 1008, "Solitaire", "Cards"), Sent{1000, 9, "", "", 0}},
      {"a candidate not yet promoted", script({hold(1000, 1019, "A", "Editor"), hold(1020, 1022, "B", "Browser")}),
       Sent{1000, 23, "A", "Editor", 0}},
      {"after a promotion", script({hold(1000, 1019, "A", "Editor"), hold(1020, 1030, "B", "Browser")}),
       Sent{1020, 11, "B", "Browser", 0}},
      {"no sample yet", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tracker fresh(Tracker_ports{
        .act_stream_writes = acts,
        .docs_stream_writes = docs,
        .now = [this] { return now; },
        .is_offline = [] { return false; },
        .reconnect = [] {},
        .is_a_monitored_app = [this](const QARTA::Window_info& w) { return monitored_owners.contains(w.Owner->Name); },
        .log = log.logger(),
    });
    for (const auto& poll : c.polls) {
      now = poll.time;
      fresh.process_win_info(probe_line(poll));
    }
    (void)sent_records();
    ++now;  // the stop comes within the second after the last poll
    const auto finished = fresh.finish_at_stop();
    ASSERT_EQ(finished.has_value(), c.kept.has_value());
    if (finished) {
      EXPECT_EQ((Sent{finished->Timestamp, finished->Duration, finished->Title, finished->Owner->Name,
                      finished->App_cat_nb}),
                *c.kept);
      EXPECT_EQ(finished->Curated_title.empty(), !finished->Is_monitored);
    }
    EXPECT_FALSE(fresh.finish_at_stop()) << "kept once";
    EXPECT_THAT(sent(), IsEmpty()) << "nothing goes to the queue: the process is ending";
  }
}

}  // namespace
}  // namespace trellivo
