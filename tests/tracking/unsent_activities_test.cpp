#include "trellivo/tracking/unsent_activities.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/tracking/log_capture.h"
#include "tests/tracking/store_files.h"

namespace trellivo {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using testing::activity;
using testing::concat;
using testing::encode;
using testing::records_in;

std::vector<std::int64_t> starts(const std::vector<QARTA::Window_info>& list) {
  std::vector<std::int64_t> out;
  for (const auto& w : list) out.push_back(w.Timestamp);
  return out;
}

class Unsent_activities_test : public ::testing::Test {
 protected:
  std::unique_ptr<Unsent_activities> open_store() {
    return std::make_unique<Unsent_activities>(Unsent_activities_ports{
        .data_path = folder.data_path(),
        .watermark = watermark,
        .now = [this] { return now; },
        .log = log.logger(),
    });
  }

  // What start-up does: open for appending, then load.
  std::unique_ptr<Unsent_activities> start_up() {
    auto store = open_store();
    EXPECT_TRUE(store->get_or_create_unsent_activity_file());
    const auto loaded = store->get_activities_from_unsent_file();
    EXPECT_TRUE(loaded) << loaded.error().message();
    return store;
  }

  testing::Data_folder folder;
  std::atomic<std::int64_t> watermark{0};
  std::int64_t now = 1'781'000'000;
  testing::Log_capture log;
};

TEST_F(Unsent_activities_test, FirstStartCreatesAnEmptyFile) {
  const auto store = start_up();
  ASSERT_TRUE(std::filesystem::exists(folder.file()));
  EXPECT_EQ(std::filesystem::file_size(folder.file()), 0u);
  EXPECT_THAT(store->activities(), IsEmpty());
  EXPECT_THAT(log.lines(), ElementsAre("DEBUG Fetching unsent activities saved to file",
                                       "DEBUG Successfully read 0 unsent activities from binary file: " +
                                           store->file_path()));
}

TEST_F(Unsent_activities_test, AnIncompleteLastRecordIsIgnoredAndDropped) {
  auto fourth = encode(activity(1400));
  fourth.resize(fourth.size() - 3);
  testing::write_bytes(folder.file(),
                       concat({encode(activity(1100)), encode(activity(1200)), encode(activity(1300)), fourth}));

  const auto store = start_up();
  EXPECT_THAT(starts(store->activities()), ElementsAre(1100, 1200, 1300));
  EXPECT_EQ(store->activities()[0], activity(1100));
  EXPECT_THAT(log.lines(), Not(Contains(StartsWith("ERROR"))));
  // Later appends must not run into the cut-off bytes.
  store->add_outstanding_activity(activity(1500));
  EXPECT_THAT(starts(records_in(folder.file())), ElementsAre(1100, 1200, 1300, 1500));
}

TEST_F(Unsent_activities_test, ADamagedFileIsMovedAsideAndWhatDecodedBeforeItIsKept) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::vector<std::int64_t> kept;
  };
  const Case cases[] = {
      {"damage after two records", concat({encode(activity(1100)), encode(activity(1200)), {0x20, 0x01, 0x7f}}),
       {1100, 1200}},
      {"no record at all", {0x55, 0x55, 0x55, 0x55}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Data_folder own;
    testing::write_bytes(own.file(), c.bytes);
    log.clear();
    Unsent_activities store(Unsent_activities_ports{.data_path = own.data_path(),
                                                    .watermark = watermark,
                                                    .now = [] { return std::int64_t{1781000000}; },
                                                    .log = log.logger()});
    ASSERT_TRUE(store.get_or_create_unsent_activity_file());
    ASSERT_TRUE(store.get_activities_from_unsent_file());

    EXPECT_EQ(starts(store.activities()), c.kept);
    EXPECT_THAT(log.lines(), Contains(StartsWith("ERROR Failed to unmarshal activity, error: colfer: ")));
    const auto aside = own.file("activities.bin.damaged-20260609-101320");
    ASSERT_TRUE(std::filesystem::exists(aside));
    EXPECT_EQ(testing::read_bytes(aside), c.bytes);
    EXPECT_EQ(starts(records_in(own.file())), c.kept);
    EXPECT_EQ(testing::read_bytes(own.file()).size(), [&] {
      std::size_t n = 0;
      for (const auto start : c.kept) n += encode(activity(start)).size();
      return n;
    }());
  }
}

// The watermark is the server's newest start: after the clock was set back, activities start
// below it, so it keeps nothing from being loaded or sent. Only a watermark that moved confirms,
// up to the first kept activity that started in its second.
TEST_F(Unsent_activities_test, TheServersWatermarkConfirmsUpToTheFirstActivityThatStartedThen) {
  watermark = 1000;
  const std::vector<QARTA::Window_info> kept{activity(900, "a"), activity(1000, "b"), activity(700, "c"),
                                             activity(1000, "d"), activity(1100, "e")};
  std::vector<std::vector<std::uint8_t>> records;
  for (const auto& a : kept) records.push_back(encode(a));
  const auto file = concat({records[0], records[1], records[2], records[3], records[4]});
  testing::write_bytes(folder.file(), file);
  auto store = start_up();
  EXPECT_EQ(store->activities(), kept);
  EXPECT_EQ(testing::read_bytes(folder.file()), file);
  const auto titles = [](const std::vector<QARTA::Window_info>& list) {
    std::vector<std::string> out;
    for (const auto& a : list) out.push_back(a.Title);
    return out;
  };
  const auto numbers = [](const std::vector<QARTA::Window_info>& list) {
    std::vector<std::uint64_t> out;
    for (const auto& a : list) out.push_back(a.Id);
    return out;
  };
  EXPECT_THAT(numbers(store->unsent_after(0)), ElementsAre(1, 2, 3, 4, 5));
  EXPECT_THAT(titles(store->unsent_after(3)), ElementsAre("d", "e"));

  store->confirm(555, true);  // no activity started then
  EXPECT_THAT(titles(store->unsent_after(0)), ElementsAre("a", "b", "c", "d", "e"));

  // Not durable: not sent again, but the file keeps them for a start that knows only the older watermark.
  store->confirm(1000, false);
  EXPECT_THAT(titles(store->unsent_after(0)), ElementsAre("c", "d", "e"));
  EXPECT_EQ(testing::read_bytes(folder.file()), file);
  store.reset();
  store = start_up();
  EXPECT_EQ(store->activities(), kept);

  store->confirm(1000, true);
  EXPECT_THAT(titles(store->unsent_after(0)), ElementsAre("c", "d", "e"));
  EXPECT_EQ(testing::read_bytes(folder.file()), concat({records[2], records[3], records[4]}));
  // Numbers go on rising for activities finished later.
  store->add_outstanding_activity(activity(600, "f"));
  EXPECT_THAT(numbers(store->unsent_after(5)), ElementsAre(6));
  store.reset();
  EXPECT_THAT(starts(start_up()->activities()), ElementsAre(700, 1000, 1100, 600));
}

TEST_F(Unsent_activities_test, StartUpKeepsEachOutstandingRecordOnce) {
  const auto a = activity(1100, "A");
  const auto b = activity(1200, "B");
  testing::write_bytes(folder.file(), concat({encode(a), encode(a), encode(b), encode(a), encode(b)}));
  const auto store = start_up();
  EXPECT_EQ(store->activities(), (std::vector{a, b}));
  EXPECT_EQ(records_in(folder.file()), (std::vector{a, b}));
  EXPECT_EQ(testing::read_bytes(folder.file()), concat({encode(a), encode(b)}));
}

TEST_F(Unsent_activities_test, AnActivityIsInTheFileAsSoonAsItIsOutstanding) {
  const auto store = start_up();
  store->add_outstanding_activity(activity(1100));
  store->add_outstanding_activity(activity(1200));
  store->add_outstanding_activity(activity(1100));
  EXPECT_THAT(starts(records_in(folder.file())), ElementsAre(1100, 1200));
  EXPECT_THAT(starts(store->activities()), ElementsAre(1100, 1200));

  const auto size = std::filesystem::file_size(folder.file());
  store->save_unsent_activities_to_file();
  store->save_unsent_activities_to_file();
  EXPECT_EQ(std::filesystem::file_size(folder.file()), size) << "the stop path adds nothing already written";
  EXPECT_THAT(log.lines(), Contains("DEBUG Outstanding activities saved to file"));

  log.clear();
  const auto next = start_up();
  EXPECT_THAT(starts(next->activities()), ElementsAre(1100, 1200));
}

TEST_F(Unsent_activities_test, AFileThatCannotBeOpenedIsReported) {
  Unsent_activities store(Unsent_activities_ports{.data_path = folder.data_path() + "missing/",
                                                  .watermark = watermark,
                                                  .now = [] { return std::int64_t{0}; },
                                                  .log = log.logger()});
  EXPECT_FALSE(store.get_or_create_unsent_activity_file());
  EXPECT_FALSE(store.get_activities_from_unsent_file());
  store.add_outstanding_activity(activity(1100));
  EXPECT_THAT(starts(store.activities()), ElementsAre(1100)) << "kept in memory all the same";

  const std::string path = store.file_path();
  const auto lines = log.lines();
  EXPECT_THAT(lines, Contains(StartsWith("ERROR Failed to open or create binary file: " + path + ", error: ")));
  EXPECT_THAT(lines, Contains(StartsWith("ERROR Failed to open binary file: " + path + ", error: ")));
  EXPECT_THAT(lines, Contains(StartsWith("ERROR Failed to get or create binary file, error: ")));
}

}  // namespace
}  // namespace trellivo
