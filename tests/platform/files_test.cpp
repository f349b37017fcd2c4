/*
 * Tests read_whole_file against real files in a randomly named folder under the temp directory,
 * which the fixture creates and removes. Binary content must come back byte for byte. A directory
 * or a missing path must give an error whose message names the path.
 */
#include "trellivo/platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace trellivo {
namespace {

namespace fs = std::filesystem;

class Files_test : public ::testing::Test {
 protected:
  // The random number keeps test processes running at the same time from sharing one folder.
  Files_test() : folder_(fs::temp_directory_path() / ("trellivo-files-" + std::to_string(std::random_device{}()))) {
    fs::create_directories(folder_);
  }
  ~Files_test() override { fs::remove_all(folder_); }
  std::string path(const std::string& name) const { return (folder_ / name).string(); }

  fs::path folder_;
};

TEST_F(Files_test, AWholeFileIsReadAsItIs) {
  // The length argument keeps the embedded NUL, and \r\n shows that no newline translation
  // happens.
  const std::string content("icon\0bytes\r\n", 12);
  std::ofstream(path("favicon.ico"), std::ios::binary) << content;
  const auto read = read_whole_file(path("favicon.ico"));
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, content);
}

// A directory where a file should be is an ordinary read error, never a huge allocation.
TEST_F(Files_test, ADirectoryOrAMissingFileIsAnErrorNamingThePath) {
  fs::create_directory(path("Translations.json"));
  const auto directory = read_whole_file(path("Translations.json"));
  ASSERT_FALSE(directory);
  EXPECT_NE(directory.error().message().find(path("Translations.json")), std::string::npos)
      << directory.error().message();

  const auto missing = read_whole_file(path("missing.ico"));
  ASSERT_FALSE(missing);
  // rfind at position 0 checks that the message starts with "open <path>: ".
  EXPECT_EQ(missing.error().message().rfind("open " + path("missing.ico") + ": ", 0), 0u) << missing.error().message();
}

}  // namespace
}  // namespace trellivo
