// The Windows install step's files on real folders: copied into the installation, removed file
// by file, the user's data kept unless purged, nothing of others ever removed.
#include "install/install_tree.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

namespace fs = std::filesystem;
using trellivo::install::copy_package;
using trellivo::install::remove_package;

namespace {

// The parent folders are created first, so nested relative paths such as "bin/licenses/COPYING"
// can be written directly.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// This turns an expected<void, Error> into an assertion result, so a failing call prints the
// error's text.
testing::AssertionResult succeeded(const std::expected<void, trellivo::Error>& result) {
  if (result) return testing::AssertionSuccess();
  return testing::AssertionFailure() << result.error().text;
}

// The whole file is read in binary. A missing file gives an empty string rather than an error.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Install_tree : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own random folder, and TearDown removes all of it.
    folder = fs::temp_directory_path() / ("trellivo-install-tree-" + std::to_string(std::random_device{}()));
    package = folder / "package";
    // The maker folder sits between "App Data" and the installation. The tests use this to check
    // that uninstall removes the folders it empties up to the maker's folder, and no further.
    maker = folder / "App Data" / "Quorrel";
    root = maker / "Trellivo";
    // The package holds every shipped file plus the install step, and the install step must not be
    // copied.
    for (const auto& [rel, text] : shipped) write(package / rel, text);
    write(package / "trellivo-install.exe", "the install step");
  }
  void TearDown() override { fs::remove_all(folder); }

  const std::vector<std::pair<std::string, std::string>> shipped = {
      {"bin/trellivo.exe", "tray v2"},      {"bin/focus-probe.exe", "probe"},
      {"bin/machine-tag.exe", "tag"},       {"bin/licenses/COPYING", "licence"},
      {"data/Translations.json", "{}"},     {"www/favicon.ico", "icon"},
      {"www/app.html", "<html></html>"},    {"TRV.png", "png"},
  };
  fs::path folder, package, maker, root;
};

// Every shipped file arrives with its contents, but the install step does not.
TEST_F(Install_tree, CopiesThePackageAndNotTheInstallStep) {
  ASSERT_TRUE(succeeded(copy_package(package, root)));
  for (const auto& [rel, text] : shipped) EXPECT_EQ(read(root / rel), text) << rel;
  EXPECT_FALSE(fs::exists(root / "trellivo-install.exe"));
}

// An older program file is overwritten. Unsent activities and session files in data survive the
// copy.
TEST_F(Install_tree, InstallingAgainReplacesProgramsAndKeepsTheUsersData) {
  write(root / "bin/trellivo.exe", "tray v1");
  write(root / "data/activities.bin", "unsent");
  write(root / "data/session_example.org.bin", "session");
  ASSERT_TRUE(succeeded(copy_package(package, root)));
  EXPECT_EQ(read(root / "bin/trellivo.exe"), "tray v2");
  EXPECT_EQ(read(root / "data/activities.bin"), "unsent");
  EXPECT_EQ(read(root / "data/session_example.org.bin"), "session");
}

TEST_F(Install_tree, UninstallKeepsDataUnlessPurgedAndNeverTouchesOthers) {
  struct Case {
    bool purge;
    bool data_left;
  };
  // Each pass installs, adds user data and a sibling program, then uninstalls. The root stays only
  // while kept data remains in it, and the sibling's file always survives.
  for (const Case c : {Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(c.purge ? "purge" : "keep data");
    ASSERT_TRUE(succeeded(copy_package(package, root)));
    write(root / "data/activities.bin", "unsent");
    write(maker / "Other/keep.txt", "another program of the maker");
    ASSERT_TRUE(succeeded(remove_package(package, root, c.purge)));
    for (const auto& [rel, text] : shipped) EXPECT_FALSE(fs::exists(root / rel)) << rel;
    EXPECT_FALSE(fs::exists(root / "bin"));
    EXPECT_FALSE(fs::exists(root / "www"));
    EXPECT_EQ(fs::exists(root / "data/activities.bin"), c.data_left);
    EXPECT_EQ(fs::exists(root), c.data_left);
    EXPECT_EQ(read(maker / "Other/keep.txt"), "another program of the maker");
    // Cleaning up here lets the second pass start from an empty installation.
    fs::remove_all(maker / "Other");
    fs::remove_all(root);
  }
}

TEST_F(Install_tree, UninstallRemovesTheFoldersItEmptiesUpToTheMakersFolder) {
  ASSERT_TRUE(succeeded(copy_package(package, root)));
  ASSERT_TRUE(succeeded(remove_package(package, root, false)));
  // Emptying the installation removes the maker's folder as well, but "App Data" above it stays.
  EXPECT_FALSE(fs::exists(maker));
  EXPECT_TRUE(fs::exists(maker.parent_path()));
}

TEST_F(Install_tree, UninstallLeavesWhatThePackageDidNotBring) {
  ASSERT_TRUE(succeeded(copy_package(package, root)));
  // These files are not in the package, so uninstall leaves them in place, and their folders stay
  // with them.
  write(root / "bin/user notes.txt", "mine");
  write(root / "www/extra/page.html", "mine too");
  ASSERT_TRUE(succeeded(remove_package(package, root, false)));
  EXPECT_EQ(read(root / "bin/user notes.txt"), "mine");
  EXPECT_EQ(read(root / "www/extra/page.html"), "mine too");
  EXPECT_FALSE(fs::exists(root / "bin/trellivo.exe"));
}

TEST_F(Install_tree, UninstallWhenNothingIsInstalledSucceeds) {
  // Uninstalling with a purge where nothing was installed still succeeds, and it creates nothing.
  EXPECT_TRUE(succeeded(remove_package(package, root, true)));
  EXPECT_FALSE(fs::exists(root));
}

TEST_F(Install_tree, AFolderWhereAProgramBelongsFailsTheInstallAndSurvivesTheUninstall) {
  // A folder sits where a shipped program belongs. The copy fails with an error naming that file,
  // and the uninstall succeeds while leaving the folder in place.
  fs::create_directories(root / "bin/trellivo.exe/inside");
  const auto copied = copy_package(package, root);
  ASSERT_FALSE(copied.has_value());
  EXPECT_NE(copied.error().text.find("trellivo.exe"), std::string::npos) << copied.error().text;
  EXPECT_TRUE(succeeded(remove_package(package, root, false)));
  EXPECT_TRUE(fs::is_directory(root / "bin/trellivo.exe/inside"));
}

TEST_F(Install_tree, RefusesAnIncompletePackageAndThePackageAsItsOwnInstallation) {
  // Using the package as its own installation fails for both copy and remove, and the package's
  // files stay untouched.
  EXPECT_FALSE(copy_package(package, package).has_value());
  EXPECT_FALSE(remove_package(package, package, true).has_value());
  EXPECT_EQ(read(package / "data/Translations.json"), "{}");
  // Once www is gone, the copy fails with an error naming www, and remove refuses the incomplete
  // package too.
  fs::remove_all(package / "www");
  const auto copied = copy_package(package, root);
  ASSERT_FALSE(copied.has_value());
  EXPECT_NE(copied.error().text.find("www"), std::string::npos) << copied.error().text;
  EXPECT_FALSE(remove_package(package, root, true).has_value());
}

}  // namespace
