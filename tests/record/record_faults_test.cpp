// The record's faults never reach tracking: a damaged database is set aside and a fresh one
// started, a folder in the file's place turns the record off, and neither a full queue nor a
// failing or stuck database makes a caller wait.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "tests/record/record_fixture.h"
#include "trellivo/tracking/tracker.h"

namespace trellivo {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::StartsWith;
using testing::finished;
using testing::t0;

// Helpers that build a real database and check that a fresh one works after damage.
class Record_faults_test : public testing::Record_fixture {
 protected:
  // A database of several pages, closed (its log folded back into the file).
  void fill_database(int activities) {
    auto record = open_record();
    // 200-character titles make 200 activities span several pages; the test checks for over 40,000
    // bytes.
    for (int i = 0; i < activities; ++i) record->keep(finished(t0 + i * 10, 5, std::string(200, 'x')));
    settle(*record);
  }

  // A fresh record works after the damage.
  void expect_fresh_record_works() {
    auto record = open_record();
    record->keep(finished(t0, 5));
    settle(*record);
    EXPECT_THAT(record->read_day(t0, t0 + 10).activities, SizeIs(1));
    EXPECT_EQ(record->waiting(), 1u);
  }
};

// Each case clears earlier set-aside files and the database, builds a fresh database, damages it,
// and expects that opening sets the damaged file aside as exactly one file, byte for byte, logs an
// error, and starts a fresh database.
TEST_F(Record_faults_test, ADamagedDatabaseIsSetAsideWholeAndAFreshOneStarted) {
  struct Case {
    std::string name;
    std::function<void(std::vector<std::uint8_t>&)> damage;
  };
  const Case cases[] = {
      {"not a database at all",
       [](std::vector<std::uint8_t>& bytes) {
         // Every byte is overwritten, header included.
         for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
       }},
      {"cut off in the middle of a page",
       [](std::vector<std::uint8_t>& bytes) { bytes.resize(bytes.size() / 2 + 100); }},
      {"garbage over pages in the middle",
       [](std::vector<std::uint8_t>& bytes) {
         // On a file of over 40,000 bytes this span starts at byte 13,333 or later and ends before
         // byte 22,334, inside the file.
         for (std::size_t i = bytes.size() / 3; i < bytes.size() / 3 + 9000; ++i) bytes[i] = 0xA5;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& name : set_aside()) std::filesystem::remove(folder.path() / name);
    std::filesystem::remove(database());
    fill_database(200);
    auto bytes = testing::read_bytes(database());
    ASSERT_GT(bytes.size(), 40'000u) << "several pages";
    c.damage(bytes);
    testing::write_bytes(database(), bytes);
    // Cleared so the log check only sees lines from the reopening.
    log.clear();

    expect_fresh_record_works();
    const auto aside = set_aside();
    ASSERT_THAT(aside, SizeIs(1));
    EXPECT_EQ(testing::read_bytes(folder.path() / aside[0]), bytes) << "the damaged file, untouched";
    EXPECT_THAT(log.lines(), Contains(AllOf(StartsWith("ERROR Local record: "), HasSubstr("is damaged"),
                                            HasSubstr("set aside as"))));
  }
}

// Where no database can be opened, the tracker still queues the activity and calls write_ahead
// once, while the record reads as empty, reports nothing waiting, and logs one line saying why it
// is off.
TEST_F(Record_faults_test, WhereNoDatabaseCanBeOpenedTheRecordIsOffAndTrackingGoesOn) {
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path& folder, const std::filesystem::path& database)> prepare;
    std::string line;
  };
  const Case cases[] = {
      {"a folder in the file's place",
       [](const auto&, const auto& database) { std::filesystem::create_directory(database); },
       "ERROR Local record is off: a folder stands where its database belongs: "},
      {"a file in the data folder's place",
       [](const auto& folder, const auto&) {
         std::filesystem::remove_all(folder);
         testing::write_bytes(folder, {1, 2, 3});
       },
       "ERROR Local record is off: cannot open "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Recreated every case, since the second case replaces the folder with a file.
    std::filesystem::remove_all(folder.path());
    std::filesystem::create_directories(folder.path());
    c.prepare(folder.path(), database());
    log.clear();

    auto record = open_record();
    Bounded_queue<QARTA::Window_info> acts{100};
    Bounded_queue<TRVX::Doc> docs{100};
    std::vector<QARTA::Window_info> written_ahead;
    Tracker tracker{Tracker_ports{
        .act_stream_writes = acts,
        .docs_stream_writes = docs,
        .now = [] { return t0; },
        .is_offline = [] { return false; },
        .reconnect = [] {},
        .is_a_monitored_app = [](const QARTA::Window_info&) { return true; },
        .log = log.logger(),
        .start_task = [](std::function<void()> job) { job(); },
        .write_ahead =
            [&](const QARTA::Window_info& a) {
              written_ahead.push_back(a);
              record->keep(a);
            },
    }};
    // Ten polls of one window, then break_off, make one activity.
    for (int i = 0; i < 10; ++i) tracker.process_win_info(R"({"Title":"A","Owner":{"Name":"A"}})" "\n");
    tracker.break_off(t0 + 10);
    record->note_gap({.start_s = t0, .end_s = t0 + 5});
    settle(*record);

    EXPECT_EQ(acts.size(), 1u) << "the activity still goes to the server";
    EXPECT_THAT(written_ahead, SizeIs(1));
    EXPECT_THAT(record->read_day(0, t0 + 100).activities, IsEmpty());
    EXPECT_EQ(record->waiting(), 0u);
    EXPECT_THAT(log.lines(), Contains(StartsWith(c.line)));
  }
}

// Opened once; waiting on it before that blocks.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      // Set under the lock before notifying, so a waiter cannot miss the change; the predicate
      // wait also returns at once if open came first.
      open_ = true;
    }
    opened_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// A store the test holds up or makes fail.
class Test_store final : public record::Record_store {
 public:
  // One-shot: cleared after the first held write, so later writes proceed.
  Gate* hold = nullptr;     // the first write waits for it
  // Lets the test know the writer is inside keep before it queues more.
  Gate* holding = nullptr;  // opened when the first write is held
  bool fail = false;
  bool throw_on_keep = false;
  std::atomic<int> kept{0};

  std::expected<void, Error> keep(const dayview::Day_activity&) override {
    if (hold) {
      holding->open();
      hold->wait();
      hold = nullptr;
    }
    // Checked before fail, so a throwing store never reaches the failure path.
    if (throw_on_keep) throw std::runtime_error("the disk went away");
    if (fail) return std::unexpected(Error("disk I/O error (10)"));
    ++kept;
    return {};
  }
  std::expected<void, Error> confirm(std::int64_t) override { return result(); }
  std::expected<void, Error> mark_written(const TRVX::Event&) override { return result(); }
  std::expected<void, Error> note_gap(const dayview::Day_gap&) override { return result(); }
  // Always succeeds, so a failing store never fails the clean-up.
  std::expected<void, Error> forget_before(std::int64_t) override { return {}; }
  std::expected<dayview::Day_record, Error> read_day(std::int64_t, std::int64_t) const override {
    return dayview::Day_record{};
  }
  std::expected<std::size_t, Error> waiting() const override { return std::size_t{0}; }

 private:
  // Shared by confirm, mark_written and note_gap, so they fail whenever fail is set.
  std::expected<void, Error> result() const {
    if (fail) return std::unexpected(Error("disk I/O error (10)"));
    return {};
  }
};

// Keeps INFO lines along with errors, dropping only DEBUG.
std::vector<std::string> errors(const testing::Log_capture& log) {
  std::vector<std::string> out;
  for (const auto& line : log.lines()) {
    if (!line.starts_with("DEBUG")) out.push_back(line);
  }
  return out;
}

// With capacity 3, the writer holds the first activity, so the queue takes three of the next
// twenty and drops seventeen with a single log line.
TEST(Record_queue_test, AFullQueueDropsWithOneLineWhileTheWriterIsHeldAndNeverMakesTheCallerWait) {
  testing::Log_capture log;
  Gate hold;
  Gate holding;
  // open_store hands the store to the record inside a unique_ptr, so the record deletes it; the
  // test keeps the raw pointer only to read kept and set flags.
  auto* store = new Test_store;
  store->hold = &hold;
  store->holding = &holding;
  record::Local_record record(record::Local_record_ports{
      .log = log.logger(),
      .now = [] { return t0; },
      .open_store = [store] { return std::unique_ptr<record::Record_store>(store); },
      .capacity = 3,
  });
  record.keep(finished(t0, 5));
  holding.wait();  // the writer holds the first one
  for (int i = 1; i <= 20; ++i) record.keep(finished(t0 + i * 10, 5));
  EXPECT_THAT(errors(log),
              ElementsAre("ERROR Local record: its queue is full, what comes until it has room is not kept"));
  // A zero timeout returns false at once while the writer is still held, without blocking.
  EXPECT_FALSE(record.flush(std::chrono::milliseconds(0))) << "the writer is still held";
  hold.open();
  ASSERT_TRUE(record.flush(std::chrono::minutes(1)));
  EXPECT_EQ(store->kept, 4) << "the held one and the three the queue had room for";

  record.keep(finished(t0 + 500, 5));
  ASSERT_TRUE(record.flush(std::chrono::minutes(1)));
  EXPECT_EQ(store->kept, 5) << "room again";
}

// Five failing keeps and a failing confirm produce only one error line; the first write that
// succeeds afterwards logs that writing works again.
TEST(Record_queue_test, AFailingStoreIsLoggedOnceUntilItWorksAgain) {
  testing::Log_capture log;
  auto* store = new Test_store;
  store->fail = true;
  record::Local_record record(record::Local_record_ports{
      .log = log.logger(),
      .now = [] { return t0; },
      .open_store = [store] { return std::unique_ptr<record::Record_store>(store); },
  });
  for (int i = 0; i < 5; ++i) record.keep(finished(t0 + i * 10, 5));
  record.confirm(t0);
  ASSERT_TRUE(record.flush(std::chrono::minutes(1)));
  store->fail = false;  // the writer is idle: flushed
  record.note_gap({.start_s = t0, .end_s = t0 + 1});
  ASSERT_TRUE(record.flush(std::chrono::minutes(1)));
  EXPECT_THAT(errors(log), ElementsAre("ERROR Local record: cannot keep an activity: disk I/O error (10)",
                                       "INFO Local record: writing works again"));
}

// The first keep throws; after it, the record is off, so 2000 more keeps return, flush still
// succeeds, and only one error line is logged.
TEST(Record_queue_test, AnExceptionInTheWriterTurnsTheRecordOffAndCallersGoOn) {
  testing::Log_capture log;
  auto* store = new Test_store;
  store->throw_on_keep = true;
  record::Local_record record(record::Local_record_ports{
      .log = log.logger(),
      .now = [] { return t0; },
      .open_store = [store] { return std::unique_ptr<record::Record_store>(store); },
  });
  record.keep(finished(t0, 5));
  ASSERT_TRUE(record.flush(std::chrono::minutes(1)));
  for (int i = 0; i < 2000; ++i) record.keep(finished(t0 + i, 5));
  EXPECT_TRUE(record.flush(std::chrono::minutes(1)));
  EXPECT_THAT(errors(log), ElementsAre(AllOf(StartsWith("ERROR"), HasSubstr("local record"),
                                             HasSubstr("the disk went away"))));
}

// open_store returns an empty pointer, so the record is off from the start: keeps are accepted and
// flush succeeds, but nothing can be read back.
TEST(Record_queue_test, AStoreThatCannotOpenLeavesTheRecordOffAndEmpty) {
  testing::Log_capture log;
  record::Local_record record(record::Local_record_ports{
      .log = log.logger(),
      .now = [] { return t0; },
      .open_store = [] { return std::unique_ptr<record::Record_store>(); },
  });
  for (int i = 0; i < 2000; ++i) record.keep(finished(t0 + i, 5));
  EXPECT_TRUE(record.flush(std::chrono::minutes(1)));
  EXPECT_THAT(record.read_day(0, t0 + 5000).activities, IsEmpty());
  EXPECT_EQ(record.waiting(), 0u);
}

}  // namespace
}  // namespace trellivo
