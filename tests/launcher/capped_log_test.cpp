#include "launcher/capped_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace trellivo::launcher {
namespace {

namespace fs = std::filesystem;

class CappedLog : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("trellivo-capped-log-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static void write_ok(Capped_log& log, std::string_view bytes) {
    const auto written = log.write(bytes);
    ASSERT_TRUE(written) << written.error().message();
  }

  fs::path dir;
  fs::path file() const { return dir / "trellivo.log"; }
  fs::path older() const { return dir / "trellivo.log.1"; }
};

TEST_F(CappedLog, AppendsToWhatAnEarlierRunLeft) {
  {
    Capped_log first(file(), 100);
    write_ok(first, "one\n");
  }
  Capped_log second(file(), 100);
  write_ok(second, "two\n");
  EXPECT_EQ(read(file()), "one\ntwo\n");
  EXPECT_FALSE(fs::exists(older()));
}

// The current file never passes the cap (unless one write alone does), one older file is kept,
// and the file before that is dropped.
TEST_F(CappedLog, AWriteThatWouldPassTheCapStartsAFreshFileAndKeepsOneOlder) {
  Capped_log log(file(), 10);
  write_ok(log, "12345\n");
  EXPECT_FALSE(fs::exists(older()));
  write_ok(log, "abcd\n");  // 6 + 5 > 10
  EXPECT_EQ(read(older()), "12345\n");
  EXPECT_EQ(read(file()), "abcd\n");
  write_ok(log, "XYZQ\n");  // exactly 10
  EXPECT_EQ(read(file()), "abcd\nXYZQ\n");
  write_ok(log, "!\n");
  EXPECT_EQ(read(older()), "abcd\nXYZQ\n");
  EXPECT_EQ(read(file()), "!\n");
}

TEST_F(CappedLog, AFileAlreadyPastTheCapIsSetAsideOnTheFirstWrite) {
  std::ofstream(file(), std::ios::binary) << std::string(50, 'x');
  Capped_log log(file(), 10);
  write_ok(log, "new\n");
  EXPECT_EQ(read(older()), std::string(50, 'x'));
  EXPECT_EQ(read(file()), "new\n");
}

TEST_F(CappedLog, OneWriteLargerThanTheCapIsKeptWhole) {
  Capped_log log(file(), 4);
  write_ok(log, "a long line\n");
  EXPECT_EQ(read(file()), "a long line\n");
}

// The older file cannot be replaced (here a folder is in its way): the log starts afresh,
// says so, and stays within the cap.
TEST_F(CappedLog, AnOlderFileThatCannotBeReplacedIsToldAndTheCapHolds) {
  fs::create_directories(older() / "in-the-way");
  Capped_log log(file(), 200);
  write_ok(log, std::string(150, 'a'));
  write_ok(log, std::string(100, 'b'));
  const std::string now = read(file());
  EXPECT_NE(now.find("the older log could not be kept as trellivo.log.1"), std::string::npos) << now;
  EXPECT_EQ(now.substr(now.size() - 100), std::string(100, 'b'));
  EXPECT_LE(now.size(), 200u);
}

// A folder where the file should be fails the write; once it is gone, writing goes on.
TEST_F(CappedLog, AFolderInPlaceOfTheFileFailsOnlyWhileItIsThere) {
  fs::create_directories(file());
  Capped_log log(file(), 100);
  EXPECT_FALSE(log.write("lost\n"));
  fs::remove_all(file());
  write_ok(log, "kept\n");
  EXPECT_EQ(read(file()), "kept\n");
}

}  // namespace
}  // namespace trellivo::launcher
