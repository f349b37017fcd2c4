// The record on a real database: what it keeps, how the server's confirmation moves activities
// from waiting to sent, and the 30 days it keeps them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/record/record_fixture.h"
#include "trellivo/link/event_from_activity.h"
#include "trellivo/tracking/tracker.h"

namespace trellivo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::day_s;
using testing::finished;
using testing::t0;

// Start and waiting flag paired, so a mismatch prints readably.
struct Seen {
  std::int64_t start;
  bool waiting;
  friend bool operator==(const Seen&, const Seen&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << "{" << s.start << (s.waiting ? ", waiting}" : ", sent}");
  }
};

// Keeps the order in which read_day returned the activities.
std::vector<Seen> seen(const dayview::Day_record& day) {
  std::vector<Seen> out;
  for (const auto& a : day.activities) out.push_back({a.sent.Timestamp_s, a.waiting});
  return out;
}

class Local_record_test : public testing::Record_fixture {};

// The range is [t0, t0+1000): the one ending exactly at t0 and the one starting at t0+1000 fall
// outside, while the zero-length one at t0+900 is inside. Results come in the order they were
// kept, so t0+500 precedes t0+200.
TEST_F(Local_record_test, KeepsWhatTheServerIsSentInFinishOrderAndReadsWhatOverlapsTheRange) {
  auto record = open_record();
  const std::vector<QARTA::Window_info> handed = {
      finished(t0 - 100, 100),  // ends exactly where the range begins
      finished(t0 - 50, 100),   // crosses the start
      finished(t0 + 500, 30),
      finished(t0 + 200, 10),  // finished after a later start: a clock set back
      finished(t0 + 900, 0),   // no length, inside
      finished(t0 + 1000, 5),  // begins where the range ends
  };
  for (const auto& a : handed) record->keep(a);
  settle(*record);

  const auto day = record->read_day(t0, t0 + 1000);
  EXPECT_THAT(seen(day), ElementsAre(Seen{t0 - 50, true}, Seen{t0 + 500, true}, Seen{t0 + 200, true},
                                     Seen{t0 + 900, true}));
  ASSERT_EQ(day.activities.size(), 4u);
  EXPECT_EQ(day.activities[0].sent, link::event_to_send(handed[1])) << "byte for byte what the stream writes";
  // waiting() counts all six kept activities, including the two outside the range.
  EXPECT_EQ(record->waiting(), 6u);
}

TEST_F(Local_record_test, AStrippedActivityAndOneOfNegativeLengthAreKeptAsTheServerIsSentThem) {
  auto record = open_record();
  Bounded_queue<QARTA::Window_info> acts{100};
  Bounded_queue<TRVX::Doc> docs{100};
  std::int64_t clock = t0;
  // write_ahead feeds the record, so it receives each finished activity as the tracker hands it to
  // the stream queue.
  Tracker tracker{Tracker_ports{
      .act_stream_writes = acts,
      .docs_stream_writes = docs,
      .now = [&] { return clock; },
      .is_offline = [] { return false; },
      .reconnect = [] {},
      .is_a_monitored_app = [](const QARTA::Window_info& w) { return w.Owner->Name == "Word"; },
      .log = log.logger(),
      .start_task = [](std::function<void()> job) { job(); },
      .write_ahead = [&](const QARTA::Window_info& a) { record->keep(a); },
  }};
  // The clock advances one second per poll, so each call makes one activity of that many seconds.
  const auto sample = [&](const std::string& title, const std::string& app, int polls) {
    for (int i = 0; i < polls; ++i, ++clock) {
      tracker.process_win_info(R"({"Title":")" + title + R"(","Curated_title":")" + title +
                               R"(","URL":"https://example.invalid/x","Owner":{"Name":")" + app + "\"}}\n");
    }
  };
  sample("Private chat", "Chat", 20);
  sample("Report", "Word", 20);
  sample("Other chat", "Chat", 6);
  // Closes the last activity, so three are queued: Chat, Word, Chat.
  tracker.break_off(clock);

  std::vector<TRVX::Event> queued;
  while (acts.size() > 0) queued.push_back(link::event_to_send(acts.take()));
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_EQ(queued[0].App_name, "") << "the unmonitored activity went out stripped";
  EXPECT_EQ(queued[0].Doc_name, "");

  QARTA::Window_info stepped_back = finished(t0 + 100, -40);
  record->keep(stepped_back);
  settle(*record);
  const auto day = record->read_day(t0 - day_s, t0 + day_s);
  std::vector<TRVX::Event> kept;
  for (const auto& a : day.activities) kept.push_back(a.sent);
  ASSERT_EQ(kept.size(), 4u);
  // The record holds what the server was sent, so the unmonitored Chat activity is kept stripped
  // too.
  EXPECT_EQ(std::vector(kept.begin(), kept.begin() + 3), queued);
  // A negative length is kept as zero, with the end at the start (t0+100) rather than before it.
  EXPECT_EQ(kept[3].Duration_s, 0);
  EXPECT_EQ(kept[3].End_s, t0 + 100);
}

// confirm(w) finds the first still-waiting activity starting at w, in keep order, and marks it and
// every earlier one sent. For {t0+20, t0+20}, the first confirm marks activities 1 and 2 and the
// second reaches activity 3. A watermark that matches no start changes nothing, even when older
// activities precede it.
TEST_F(Local_record_test, ConfirmMarksTheFirstWaitingMatchAndEveryOneBeforeItAsSent) {
  struct Case {
    std::string name;
    std::vector<std::int64_t> watermarks;
    std::vector<bool> waiting;  // for the activities starting at t0+10, +20, +20, +30
  };
  const Case cases[] = {
      {"the newest start", {t0 + 30}, {false, false, false, false}},
      {"a start held twice: the first of them", {t0 + 20}, {false, false, true, true}},
      {"the same start again: the next of them", {t0 + 20, t0 + 20}, {false, false, false, true}},
      {"no activity starts there", {t0 + 25}, {true, true, true, true}},
      {"one older than all", {t0}, {true, true, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty database.
    std::filesystem::remove(database());
    auto record = open_record();
    // Two activities of the same start, in different windows.
    int n = 0;
    for (const std::int64_t start : {t0 + 10, t0 + 20, t0 + 20, t0 + 30}) {
      record->keep(finished(start, 5, "window " + std::to_string(++n)));
    }
    for (const std::int64_t watermark : c.watermarks) record->confirm(watermark);
    settle(*record);
    std::vector<bool> waiting;
    for (const auto& a : record->read_day(t0, t0 + 100).activities) waiting.push_back(a.waiting);
    EXPECT_EQ(waiting, c.waiting);
    // The record is closed before its side files are removed, so the next case opens nothing left
    // over.
    record.reset();
    std::filesystem::remove(database().string() + "-wal");
    std::filesystem::remove(database().string() + "-shm");
  }
}

TEST_F(Local_record_test, AnActivityWrittenToTheServerWaitsNoMore) {
  auto record = open_record();
  const auto a = finished(t0 + 10, 5, "A");
  const auto b = finished(t0 + 20, 5, "B");
  const auto c = finished(t0 + 30, 5, "C");
  for (const auto& activity : {a, b, c}) record->keep(activity);
  // Matching is by the whole event: the unkept activity with C's start but another window leaves C
  // waiting.
  record->written(b);
  record->written(finished(t0 + 30, 5, "another window"));  // never kept: changes nothing
  settle(*record);
  EXPECT_THAT(seen(record->read_day(t0, t0 + 100)),
              ElementsAre(Seen{t0 + 10, true}, Seen{t0 + 20, false}, Seen{t0 + 30, true}));
  EXPECT_EQ(record->waiting(), 2u);
}

// Reopening and handing back stored activities must not duplicate them: A keeps the sent mark its
// confirm gave it, B stays waiting, and only C is new.
TEST_F(Local_record_test, ActivitiesLoadedAtStartAreKeptOnceAndKeepTheirSentMark) {
  {
    auto record = open_record();
    record->keep(finished(t0 + 10, 5, "A"));
    record->keep(finished(t0 + 20, 5, "B"));
    record->confirm(t0 + 10);
    settle(*record);
  }
  auto record = open_record();
  // The unsent store hands back what its file holds: both, and one the last stop missed.
  record->keep_all({finished(t0 + 10, 5, "A"), finished(t0 + 20, 5, "B"), finished(t0 + 30, 5, "C")});
  settle(*record);
  EXPECT_THAT(seen(record->read_day(t0, t0 + 100)),
              ElementsAre(Seen{t0 + 10, false}, Seen{t0 + 20, true}, Seen{t0 + 30, true}));
  EXPECT_EQ(record->waiting(), 2u);
}

// Gaps overlapping the range come back ordered by start; of the two starting at t0-300, only the
// one ending at t0+60 overlaps, since the other ends at t0-1.
TEST_F(Local_record_test, GapsAreReadByStartWithTheirKind) {
  auto record = open_record();
  using Kind = dayview::Day_gap::Kind;
  record->note_gap({.start_s = t0 + 600, .end_s = t0 + 900, .kind = Kind::paused});
  record->note_gap({.start_s = t0 - 300, .end_s = t0 + 60, .kind = Kind::away});
  record->note_gap({.start_s = t0 - 300, .end_s = t0 - 1, .kind = Kind::away});
  settle(*record);
  const auto day = record->read_day(t0, t0 + 1000);
  ASSERT_EQ(day.gaps.size(), 2u);
  EXPECT_EQ(day.gaps[0].start_s, t0 - 300);
  EXPECT_EQ(day.gaps[0].kind, Kind::away);
  EXPECT_EQ(day.gaps[1].end_s, t0 + 900);
  EXPECT_EQ(day.gaps[1].kind, Kind::paused);
}

TEST_F(Local_record_test, WhatEndedMoreThanThirtyDaysAgoIsDeletedAtStartAndOnceADay) {
  {
    auto record = open_record();
    record->keep(finished(t0, 60, "old"));  // ends at t0+60
    record->keep(finished(t0 + 2 * day_s, 60, "newer"));
    record->note_gap({.start_s = t0 + 100, .end_s = t0 + 200});
    settle(*record);
  }
  const auto kept = [&](record::Local_record& record) {
    std::vector<std::int64_t> starts;
    for (const auto& a : record.read_day(0, t0 + 100 * day_s).activities) starts.push_back(a.sent.Timestamp_s);
    return starts;
  };
  // Exactly thirty days after the end is not more than thirty days, so "old" survives the clean-up
  // at start.
  now = t0 + 60 + 30 * day_s;  // "old" ended exactly thirty days ago
  auto record = open_record();
  settle(*record);
  EXPECT_THAT(kept(*record), ElementsAre(t0, t0 + 2 * day_s));

  // The next clean-up is a day after the one at start; a day later "old" is gone, with the gap.
  now = t0 + 61 + 30 * day_s + day_s - 2;
  record->note_gap({.start_s = now, .end_s = now + 1});
  settle(*record);
  EXPECT_THAT(kept(*record), ElementsAre(t0, t0 + 2 * day_s));
  // Now one second past the due time: "old" and the gap that ended at t0+200 go.
  now = now + 2;
  record->note_gap({.start_s = now, .end_s = now + 1});
  settle(*record);
  EXPECT_THAT(kept(*record), ElementsAre(t0 + 2 * day_s));
  EXPECT_EQ(record->read_day(t0, t0 + 300).gaps.size(), 0u);

  // By t0+200 days "newer" is also past thirty days, and reopening removes it at start.
  now = t0 + 200 * day_s;
  record.reset();
  record = open_record();
  settle(*record);
  EXPECT_THAT(kept(*record), IsEmpty()) << "at start";
}

}  // namespace
}  // namespace trellivo
