// The store when the disk misbehaves: damage inside the file, operations that fail, temporary
// files left behind. Every file operation goes through a fault switch over the real file system.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "tests/tracking/failing_files.h"
#include "tests/tracking/log_capture.h"
#include "tests/tracking/store_files.h"
#include "trellivo/tracking/unsent_activities.h"

namespace trellivo {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testing::activity;
using testing::concat;
using testing::encode;
using testing::read_bytes;
using testing::records_in;

using Bytes = std::vector<std::uint8_t>;

std::vector<std::int64_t> starts(const std::vector<QARTA::Window_info>& list) {
  std::vector<std::int64_t> out;
  for (const auto& w : list) out.push_back(w.Timestamp);
  return out;
}

std::vector<std::string> names_in(const fs::path& folder, std::string_view part) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find(part) != std::string::npos) out.push_back(name);
  }
  std::ranges::sort(out);
  return out;
}

std::vector<std::string> temporaries(const fs::path& folder) { return names_in(folder, "activities.bin.new"); }
std::vector<std::string> asides(const fs::path& folder) { return names_in(folder, ".damaged-"); }

bool holds(const Bytes& haystack, const Bytes& needle) {
  return std::ranges::search(haystack, needle).begin() != haystack.end();
}

// Five records; the one at 1200 is damaged as the case says.
struct Damaged_file {
  Bytes bytes;
  std::size_t second;  // where the second record begins
};

Damaged_file with_second_record(std::function<void(Bytes&, std::size_t second)> damage,
                                std::vector<std::int64_t> records = {1100, 1200, 1300, 1400, 1500}) {
  Damaged_file file;
  for (const auto start : records) {
    if (start == records[1]) file.second = file.bytes.size();
    const auto record = encode(activity(start));
    file.bytes.insert(file.bytes.end(), record.begin(), record.end());
  }
  damage(file.bytes, file.second);
  return file;
}

// One bit of the title's length byte: the length now runs past the end of the file.
void flip_title_length(Bytes& bytes, std::size_t record) {
  const std::string title = "Report - Word";
  const auto at =
      std::search(bytes.begin() + static_cast<std::ptrdiff_t>(record), bytes.end(), title.begin(), title.end());
  at[-1] ^= 0x80;
}

void unknown_first_header(Bytes& bytes, std::size_t record) { bytes[record] = 0x70; }

Bytes cut_off_fourth() {
  auto fourth = encode(activity(1400));
  fourth.resize(fourth.size() - 3);
  return concat({encode(activity(1100)), encode(activity(1200)), encode(activity(1300)), fourth});
}

class Unsent_activities_faults : public ::testing::Test {
 protected:
  std::unique_ptr<Unsent_activities> open_store() {
    return std::make_unique<Unsent_activities>(Unsent_activities_ports{
        .data_path = folder.data_path(),
        .watermark = watermark,
        .now = [] { return std::int64_t{1'781'000'000}; },
        .log = log.logger(),
        .files = files,
    });
  }

  std::unique_ptr<Unsent_activities> start_up() {
    auto store = open_store();
    (void)store->get_or_create_unsent_activity_file();
    const auto loaded = store->get_activities_from_unsent_file();
    EXPECT_TRUE(loaded) << loaded.error().message();
    return store;
  }

  std::vector<std::string> errors() const {
    std::vector<std::string> out;
    for (const auto& line : log.lines()) {
      if (line.starts_with("ERROR")) out.push_back(line);
    }
    return out;
  }

  testing::Data_folder folder;
  testing::Failing_files files{0, true};
  std::atomic<std::int64_t> watermark{1000};
  testing::Log_capture log;
  const std::string aside_name = "activities.bin.damaged-20260609-101320";
};

// Only an incomplete last record with nothing after it is a cut-off tail; damage anywhere else
// keeps every record that decodes, sets the original aside and says where the damage is.
TEST_F(Unsent_activities_faults, DamageInTheMiddleIsNotTakenForACutOffTail) {
  struct Case {
    std::string name;
    Damaged_file file;
    std::vector<std::int64_t> kept;
    std::string damage;  // the error's text; empty: a cut-off tail, no error
  };
  const Damaged_file cut_off{cut_off_fourth(), 0};
  const auto length_flipped = with_second_record(flip_title_length);
  const auto header_broken = with_second_record(unknown_first_header);
  const Case cases[] = {
      {"cut-off tail", cut_off, {1100, 1200, 1300}, ""},
      {"length byte flipped in record 2 of 5",
       length_flipped,
       {1100, 1300, 1400, 1500},
       "colfer: data ended before the record was complete in the record at byte " +
           std::to_string(length_flipped.second)},
      {"unknown header in record 2 of 5",
       header_broken,
       {1100, 1300, 1400, 1500},
       "colfer: unknown header at byte " + std::to_string(header_broken.second)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder.path());
    fs::create_directories(folder.path());
    testing::write_bytes(folder.file(), c.file.bytes);
    log.clear();
    const auto store = start_up();

    EXPECT_EQ(starts(store->activities()), c.kept);
    EXPECT_EQ(starts(records_in(folder.file())), c.kept);
    if (c.damage.empty()) {
      EXPECT_THAT(errors(), IsEmpty());
      EXPECT_THAT(asides(folder.path()), IsEmpty());
      continue;
    }
    EXPECT_THAT(errors(), ElementsAre("ERROR Failed to unmarshal activity, error: " + c.damage + " of " +
                                      store->file_path() + ", set aside as " + folder.data_path() + aside_name));
    EXPECT_THAT(asides(folder.path()), ElementsAre(aside_name));
    EXPECT_EQ(read_bytes(folder.file(aside_name)), c.file.bytes);
  }
}

TEST_F(Unsent_activities_faults, AnAsideNameThatIsTakenIsNeverReplaced) {
  const auto damaged = with_second_record(unknown_first_header);
  testing::write_bytes(folder.file(), damaged.bytes);
  testing::write_bytes(folder.file(aside_name), {'e', 'a', 'r', 'l', 'i', 'e', 'r'});
  const auto store = start_up();

  EXPECT_EQ(read_bytes(folder.file(aside_name)), (Bytes{'e', 'a', 'r', 'l', 'i', 'e', 'r'}));
  EXPECT_THAT(asides(folder.path()), ElementsAre(aside_name, aside_name + "-2"));
  EXPECT_EQ(read_bytes(folder.file(aside_name + "-2")), damaged.bytes);
  EXPECT_THAT(errors(), ElementsAre(HasSubstr("set aside as " + folder.data_path() + aside_name + "-2")));
  EXPECT_THAT(starts(records_in(folder.file())), ElementsAre(1100, 1300, 1400, 1500));
}

// While the file cannot be made whole (the original cannot be set aside, or the rewrite
// fails), nothing is appended behind its damage or its incomplete tail and it is not replaced;
// the file keeps what it held, and a later write makes it whole with everything outstanding.
TEST_F(Unsent_activities_faults, AFileThatCannotBeMadeWholeIsLeftAsItIsUntilItCanBe) {
  struct Case {
    std::string name;
    Bytes bytes;
    std::string broken;
    std::vector<std::int64_t> kept;
    bool damaged;
  };
  const Case cases[] = {
      {"damaged, and the aside copy cannot be made",
       with_second_record(unknown_first_header).bytes,
       "create_new",
       {1100, 1300, 1400, 1500},
       true},
      {"damaged, and the rewrite fails after the set-aside",
       with_second_record(unknown_first_header).bytes,
       "replace",
       {1100, 1300, 1400, 1500},
       true},
      {"cut-off tail, and the rewrite fails", cut_off_fourth(), "replace", {1100, 1200, 1300}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder.path());
    fs::create_directories(folder.path());
    testing::write_bytes(folder.file(), c.bytes);
    files.break_operation(c.broken);
    auto store = start_up();
    store->add_outstanding_activity(activity(1600));

    auto in_memory = c.kept;
    in_memory.push_back(1600);
    EXPECT_EQ(starts(store->activities()), in_memory);
    EXPECT_EQ(read_bytes(folder.file()), c.bytes) << "neither appended to nor replaced";
    EXPECT_THAT(temporaries(folder.path()), IsEmpty());

    files.heal();
    store->save_unsent_activities_to_file();
    EXPECT_EQ(starts(records_in(folder.file())), in_memory);
    EXPECT_EQ(read_bytes(folder.file()).size(), [&] {
      std::size_t n = 0;
      for (const auto start : in_memory) n += encode(activity(start)).size();
      return n;
    }());
    if (c.damaged) {
      ASSERT_THAT(asides(folder.path()), ElementsAre(aside_name));
      EXPECT_EQ(read_bytes(folder.file(aside_name)), c.bytes);
    }

    store.reset();
    log.clear();
    EXPECT_EQ(starts(start_up()->activities()), in_memory);
    EXPECT_THAT(errors(), IsEmpty());
  }
}

// A failed append (a full disk takes part of the record, or the sync fails) is cut back off:
// the next append starts where it began.
TEST_F(Unsent_activities_faults, AFailedAppendLeavesNoPartOfItsRecord) {
  for (const std::string broken : {"write", "sync"}) {
    SCOPED_TRACE(broken);
    fs::remove_all(folder.path());
    fs::create_directories(folder.path());
    auto store = start_up();
    store->add_outstanding_activity(activity(1100));
    const auto before = read_bytes(folder.file());

    files.break_operation(broken);
    store->add_outstanding_activity(activity(1200));
    files.heal();
    EXPECT_EQ(read_bytes(folder.file()), before);
    EXPECT_THAT(errors(), Contains(StartsWith("ERROR Failed to write activity to file, error: injected fault")));

    store->add_outstanding_activity(activity(1300));
    EXPECT_EQ(read_bytes(folder.file()), concat({before, encode(activity(1200)), encode(activity(1300))}));
    store.reset();
    log.clear();
    EXPECT_THAT(starts(start_up()->activities()), ElementsAre(1100, 1200, 1300));
    EXPECT_THAT(errors(), IsEmpty());
  }
}

// A full disk refuses an activity's write-ahead; the activity is then written to the stream, which
// raises the watermark past it, but the connection may be dead and the server may never store it.
// Once the disk has room it still goes to the file: with the next write, or at the stop. Both ways
// of writing ahead (listed or not) behave alike.
TEST_F(Unsent_activities_faults, AWriteAheadTheDiskRefusedIsWrittenOnceThereIsRoom) {
  using Write = std::function<void(Unsent_activities&, std::int64_t start)>;
  const Write listed = [](Unsent_activities& s, std::int64_t start) { s.add_outstanding_activity(activity(start)); };
  const Write unlisted = [](Unsent_activities& s, std::int64_t start) {
    (void)s.add_activity_to_unsent_file(activity(start));
  };
  const struct {
    const char* when;
    Write write_ahead;
    bool another_write;  // else the stop
    Bytes file;
  } cases[] = {
      {"listed, then the next write", listed, true, concat({encode(activity(1100)), encode(activity(1200))})},
      {"listed, then the stop", listed, false, encode(activity(1100))},
      {"unlisted, then the next write", unlisted, true, concat({encode(activity(1100)), encode(activity(1200))})},
      {"unlisted, then the stop", unlisted, false, encode(activity(1100))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    fs::remove_all(folder.path());
    fs::create_directories(folder.path());
    watermark = 1000;
    auto store = start_up();
    files.break_operation("write");
    c.write_ahead(*store, 1100);
    files.heal();
    EXPECT_EQ(read_bytes(folder.file()), Bytes{});
    watermark = 1100;

    if (c.another_write) {
      c.write_ahead(*store, 1200);
    } else {
      store->save_unsent_activities_to_file();
    }
    EXPECT_EQ(read_bytes(folder.file()), c.file);
    store.reset();
    // A start-up that knows the server's watermark still below it sends it again.
    watermark = 1000;
    EXPECT_THAT(starts(start_up()->activities()), Contains(1100));
  }
}

// The order that makes each step durable before the next relies on it: a created file's folder
// entry, a rewritten file's content before the rename, the rename itself.
TEST_F(Unsent_activities_faults, EachStepIsOnTheDiskBeforeTheNextReliesOnIt) {
  const auto in_order = [](const std::vector<std::string>& operations, const std::vector<std::string>& steps) {
    auto at = operations.begin();
    for (const auto& step : steps) {
      at = std::find(at, operations.end(), step);
      if (at == operations.end()) return false;
      ++at;
    }
    return true;
  };
  auto store = open_store();
  ASSERT_TRUE(store->get_or_create_unsent_activity_file());
  EXPECT_THAT(files.operations(), ElementsAre("open_append", "sync_folder")) << "the file was created";

  files.clear_operations();
  store->add_outstanding_activity(activity(1100));
  EXPECT_THAT(files.operations(), ElementsAre("open_append", "size", "write", "sync"));

  store.reset();
  const auto a = encode(activity(1100));
  testing::write_bytes(folder.file(), concat({a, a}));
  files.clear_operations();
  start_up();
  const auto operations = files.operations();
  EXPECT_TRUE(in_order(operations, {"create_new", "write", "sync", "replace", "sync_folder"}))
      << ::testing::PrintToString(operations);
  EXPECT_EQ(read_bytes(folder.file()), a);
}

TEST_F(Unsent_activities_faults, TemporaryFilesNeverStayBehind) {
  // Left by a rewrite that was killed, under the old fixed name and under a name of its own.
  testing::write_bytes(folder.file("activities.bin.new"), {});
  testing::write_bytes(folder.file("activities.bin.new-00c0ffee00c0ffee"), encode(activity(1100)));
  const auto a = encode(activity(1100));
  testing::write_bytes(folder.file(), concat({a, a}));
  start_up();
  EXPECT_THAT(temporaries(folder.path()), IsEmpty());
  EXPECT_EQ(read_bytes(folder.file()), a);

  // A failed rewrite removes its own; a directory under the old fixed name is no obstacle.
  for (const std::string broken : {"sync", "replace"}) {
    SCOPED_TRACE(broken);
    testing::write_bytes(folder.file(), concat({a, a}));
    files.break_operation(broken);
    start_up();
    files.heal();
    EXPECT_THAT(temporaries(folder.path()), IsEmpty());
    EXPECT_EQ(read_bytes(folder.file()), concat({a, a}));
  }
  fs::create_directory(folder.file("activities.bin.new"));
  start_up();
  EXPECT_EQ(read_bytes(folder.file()), a);
  EXPECT_TRUE(fs::is_directory(folder.file("activities.bin.new")));
}

// The whole life of the file with the Nth file operation failing, for every N until a run
// passes untouched: afterwards every finished activity is in "activities.bin" or in a set-aside
// copy, the file holds none twice, and the next start finds them all.
TEST_F(Unsent_activities_faults, EveryFileOperationFailingOnceLosesNothing) {
  auto damaged = with_second_record(unknown_first_header, {1100, 1200, 1300});
  auto tail = encode(activity(1400));
  tail.resize(tail.size() / 2);
  damaged.bytes.insert(damaged.bytes.end(), tail.begin(), tail.end());

  for (long n = 1;; ++n) {
    SCOPED_TRACE("operation " + std::to_string(n) + " fails");
    testing::Data_folder own;
    testing::write_bytes(own.file(), damaged.bytes);
    testing::write_bytes(own.file("activities.bin.new"), {});
    testing::Failing_files faulty(n, true);
    testing::Log_capture quiet;
    std::vector<QARTA::Window_info> finished;

    // Two runs of the program; the second starts after 1100 reached the server.
    const auto run = [&](std::int64_t sent_up_to, std::vector<std::int64_t> to_finish, bool written_ahead) {
      std::atomic<std::int64_t> mark{sent_up_to};
      Unsent_activities store(Unsent_activities_ports{.data_path = own.data_path(),
                                                      .watermark = mark,
                                                      .now = [] { return std::int64_t{1'781'000'000}; },
                                                      .log = quiet.logger(),
                                                      .files = faulty});
      (void)store.get_or_create_unsent_activity_file();
      if (!store.get_activities_from_unsent_file()) return;  // start-up ends there
      for (const auto start : to_finish) {
        const auto done = activity(start, "Window " + std::to_string(start));
        if (written_ahead) (void)store.add_activity_to_unsent_file(done);
        store.add_outstanding_activity(done);
        finished.push_back(done);
      }
      store.save_unsent_activities_to_file();
    };
    run(1000, {2100, 2200}, false);
    run(1100, {2300, 2400}, true);

    std::vector<Bytes> kept{read_bytes(own.file())};
    for (const auto& name : asides(own.path())) kept.push_back(read_bytes(own.file(name)));
    const auto somewhere = [&](const Bytes& record) {
      return std::ranges::any_of(kept, [&](const Bytes& file) { return holds(file, record); });
    };
    EXPECT_TRUE(std::ranges::any_of(kept, [&](const Bytes& file) { return file == damaged.bytes; }))
        << "the damaged original is whole somewhere";
    for (const auto& done : finished) EXPECT_TRUE(somewhere(encode(done))) << done.Timestamp;
    auto in_file = starts(records_in(own.file()));
    EXPECT_EQ(std::set(in_file.begin(), in_file.end()).size(), in_file.size()) << "none twice";

    std::atomic<std::int64_t> mark{1100};
    Unsent_activities next(Unsent_activities_ports{.data_path = own.data_path(),
                                                   .watermark = mark,
                                                   .now = [] { return std::int64_t{1'781'000'000}; },
                                                   .log = quiet.logger()});
    ASSERT_TRUE(next.get_or_create_unsent_activity_file());
    ASSERT_TRUE(next.get_activities_from_unsent_file());
    // The watermark drops nothing at start-up: only a reconnection confirms.
    auto expected = starts(finished);
    expected.push_back(1100);
    expected.push_back(1300);
    std::ranges::sort(expected);
    auto loaded = starts(next.activities());
    std::ranges::sort(loaded);
    EXPECT_EQ(loaded, expected);
    EXPECT_THAT(temporaries(own.path()), IsEmpty());
    if (!faulty.fired()) break;
    ASSERT_LT(n, 1000) << "the run never passes untouched";
  }
}

}  // namespace
}  // namespace trellivo
