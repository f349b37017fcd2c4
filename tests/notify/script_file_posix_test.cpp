/*
 * Checks on POSIX two file helpers that the toast notifier uses. write_private_file leaves a file
 * open to its owner only, truncates earlier contents and refuses to write through a symbolic link.
 * remove_file_only deletes files but leaves directories alone. Each test works in a folder under
 * the temp directory that SetUp empties and TearDown deletes.
 */
#include "trellivo/notify/script_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace trellivo {
namespace {

namespace fs = std::filesystem;

struct Script_file : ::testing::Test {
  fs::path dir = fs::temp_directory_path() / "trellivo-script-file-test";
  void SetUp() override {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
};

// Uses lstat so that a link reports its own mode, and masks the result to permission bits: 0100600
// gives 0600.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST_F(Script_file, IsWrittenForItsOwnerOnlyEvenWhenItExistedBefore) {
  const fs::path fresh = dir / "fresh.ps1";
  ASSERT_TRUE(write_private_file(fresh, "x").has_value());
  EXPECT_EQ(mode_of(fresh), 0600u);

  const fs::path old = dir / "old.ps1";
  ASSERT_TRUE(write_private_file(old, "a longer text").has_value());
  ::chmod(old.c_str(), 0644);
  ASSERT_TRUE(write_private_file(old, "y").has_value());
  EXPECT_EQ(mode_of(old), 0600u);
  // One byte, from "y", shows that the earlier, longer text was truncated.
  EXPECT_EQ(fs::file_size(old), 1u);
}

// A link planted under the script's name must not redirect the write elsewhere.
TEST_F(Script_file, NeverFollowsALink) {
  const fs::path target = dir / "target";
  const fs::path link = dir / "script.ps1";
  fs::create_symlink(target, link);
  EXPECT_FALSE(write_private_file(link, "x").has_value());
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(Script_file, RemovalLeavesAFolderAlone) {
  fs::create_directories(dir / "named.ps1");
  remove_file_only(dir / "named.ps1");
  EXPECT_TRUE(fs::is_directory(dir / "named.ps1"));
  ASSERT_TRUE(write_private_file(dir / "file.ps1", "x").has_value());
  remove_file_only(dir / "file.ps1");
  EXPECT_FALSE(fs::exists(dir / "file.ps1"));
}

}  // namespace
}  // namespace trellivo
