// The monitored list kept between runs: loaded before the first sample, replaced by each list
// received, and a missing or damaged file meaning "no list yet".
#include "trellivo/tracking/monitored_apps_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/tracking/failing_files.h"
#include "tests/tracking/log_capture.h"
#include "tests/tracking/store_files.h"
#include "trellivo/tracking/monitored_apps.h"

namespace trellivo {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

TRVX::Apps_list list_of(std::vector<std::pair<std::string, std::uint16_t>> entries) {
  TRVX::Apps_list list;
  for (auto& [name, category] : entries) list.Apps_info.push_back(TRVX::App_info{.App_name = name, .App_cat_nb = category});
  return list;
}

class Monitored_apps_file_test : public ::testing::Test {
 protected:
  Monitored_apps_file file_with(Durable_files& files = system_files()) {
    return Monitored_apps_file(Monitored_apps_file_ports{
        .data_path = folder.data_path(),
        .path = monitored_apps_file_name(folder.data_path(), ""),
        .log = log.logger(),
        .now = [] { return std::int64_t{1781000000}; },  // 2026-06-09 10:13:20 UTC
        .files = files,
    });
  }
  void write_raw(const Bytes& bytes) {
    std::ofstream(path(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  Bytes read_raw(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  fs::path path() const { return folder.file("monitored_apps.bin"); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder.path())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  bool logged(std::string_view text) const {
    for (const auto& l : log.lines()) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }

  testing::Data_folder folder;
  testing::Log_capture log;
};

TEST(Monitored_apps_file_name, EachTestServerHasItsOwnList) {
  EXPECT_EQ(monitored_apps_file_name("/d/", ""), "/d/monitored_apps.bin");
  EXPECT_EQ(monitored_apps_file_name("/d/", "localhost"), "/d/monitored_apps_localhost.bin");
}

TEST_F(Monitored_apps_file_test, AListSavedIsTheListTheNextStartTracksWith) {
  EXPECT_FALSE(file_with().load());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(logged("INFO No monitored applications list kept yet: "));

  const auto list = list_of({{"Editor", 5}, {"*", 1}});
  file_with().save(list);
  EXPECT_EQ(names(), std::vector<std::string>{"monitored_apps.bin"});

  // The next process: the list is in force before any server answers.
  const auto loaded = file_with().load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, list);
  Monitored_apps apps(log.logger(), nullptr);
  apps.udpate_monitored_apps(&*loaded);
  QARTA::Window_info w;
  w.Owner.emplace().Name = "Editor";
  EXPECT_TRUE(apps.is_a_monitored_app(w));

  // An empty list received later replaces it: nothing is monitored from then on.
  file_with().save(TRVX::Apps_list{});
  ASSERT_TRUE(file_with().load());
  EXPECT_TRUE(file_with().load()->Apps_info.empty());
}

TEST_F(Monitored_apps_file_test, AnUnchangedListIsNotWrittenAgain) {
  const auto list = list_of({{"Editor", 5}});
  file_with().save(list);
  testing::Failing_files files;
  auto kept = file_with(files);
  ASSERT_TRUE(kept.load());
  files.clear_operations();
  kept.save(list);
  EXPECT_TRUE(files.operations().empty());
  kept.save(list_of({{"Editor", 5}, {"Mail", 3}}));
  EXPECT_FALSE(files.operations().empty());
  EXPECT_EQ(file_with().load()->Apps_info.size(), 2u);
}

TEST_F(Monitored_apps_file_test, ADamagedFileMeansNoListAndIsSetAside) {
  const auto whole = *list_of({{"Editor", 5}, {"Mail", 3}}).MarshalBinary();
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"cut off", Bytes(whole.begin(), whole.end() - 3)},
      {"not a list", {0x55, 0x01, 0x02}},
      {"bytes after the list", [&] {
         Bytes b = whole;
         b.push_back(0x7F);
         return b;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& name : names()) fs::remove(folder.path() / name);
    log.clear();
    write_raw(c.bytes);
    EXPECT_FALSE(file_with().load());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(logged("ERROR Failed to unmarshal monitored applications list, error: "));
    // As the program names it: the data folder's text and the file name (separators as given).
    const std::string aside = monitored_apps_file_name(folder.data_path(), "") + ".damaged-20260609-101320";
    EXPECT_TRUE(logged(", set aside as " + aside));
    EXPECT_EQ(names(), std::vector<std::string>{"monitored_apps.bin.damaged-20260609-101320"});
    EXPECT_EQ(read_raw(folder.file("monitored_apps.bin.damaged-20260609-101320")), c.bytes);
    // The next list replaces it.
    file_with().save(list_of({{"Editor", 5}}));
    ASSERT_TRUE(file_with().load());
  }
  // A second damaged file in the same second does not replace the first one set aside.
  write_raw({0x55});
  EXPECT_FALSE(file_with().load());
  EXPECT_TRUE(fs::exists(folder.file("monitored_apps.bin.damaged-20260609-101320-2")));
}

TEST_F(Monitored_apps_file_test, AFileThatCannotBeReadMeansNoList) {
  fs::create_directory(path());  // a directory where the file should be
  EXPECT_FALSE(file_with().load());
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(logged("INFO No monitored applications list kept yet: "));
}

// Each step of a save failing once: the kept file is the old list or the new one, whole, no
// temporary stays, and the failed list is written by the next save.
TEST_F(Monitored_apps_file_test, ASaveTheDiskRefusesKeepsTheOldListAndIsTriedAgain) {
  const auto old_list = list_of({{"Editor", 5}});
  const auto new_list = list_of({{"Editor", 5}, {"Mail", 3}});
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    fs::remove(path());
    file_with().save(old_list);
    log.clear();
    testing::Failing_files files(n);
    auto kept = file_with(files);
    kept.save(new_list);
    if (!files.fired()) break;
    const auto now = file_with().load();
    ASSERT_TRUE(now);
    EXPECT_TRUE(*now == old_list || *now == new_list);
    EXPECT_FALSE(fs::exists(path().string() + ".new"));
    kept.save(new_list);
    EXPECT_EQ(*file_with().load(), new_list);
  }
}

}  // namespace
}  // namespace trellivo
