#include "trellivo/shell/folders.h"

#include <gtest/gtest.h>

#include <map>

namespace trellivo {
namespace {

Env env_of(std::map<std::string, std::string, std::less<>> vars) {
  return [vars = std::move(vars)](std::string_view name) {
    const auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  };
}

TEST(Folders, TestModeIsChosenByAnyNonEmptyServerWhateverThePlatform) {
  for (const auto& rules : {windows_folder_rules(), linux_folder_rules()}) {
    const auto f = resolve_folders(env_of({{"TRV_server", "0"}, {"APPDATA", "C:\\x"}, {"HOME", "/h"}}), rules);
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->test_mode);
    EXPECT_EQ(f->global_path, "..");
    EXPECT_EQ(f->data_path, "../data/");
    EXPECT_EQ(f->www_path, "../www/");
  }
}

TEST(Folders, NormalModeOnWindowsIsUnderAppData) {
  const auto f = resolve_folders(env_of({{"TRV_server", ""}, {"APPDATA", "C:\\Users\\Ana\\AppData\\Roaming"}}),
                                 windows_folder_rules());
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->test_mode);
  EXPECT_EQ(f->global_path, "C:\\Users\\Ana\\AppData\\Roaming\\Quorrel\\Trellivo");
  EXPECT_EQ(f->data_path, "C:\\Users\\Ana\\AppData\\Roaming\\Quorrel\\Trellivo\\data\\");
  EXPECT_EQ(f->www_path, "C:\\Users\\Ana\\AppData\\Roaming\\Quorrel\\Trellivo\\www\\");
  EXPECT_FALSE(resolve_folders(env_of({{"HOME", "/home/ana"}}), windows_folder_rules()));
}

TEST(Folders, NormalModeOnLinuxPrefersXdgDataHomeThenHome) {
  const auto xdg = resolve_folders(env_of({{"XDG_DATA_HOME", "/x/share"}, {"HOME", "/home/ana"}}),
                                   linux_folder_rules());
  ASSERT_TRUE(xdg);
  EXPECT_EQ(xdg->global_path, "/x/share/Quorrel/Trellivo");
  EXPECT_EQ(xdg->data_path, "/x/share/Quorrel/Trellivo/data/");
  const auto home = resolve_folders(env_of({{"HOME", "/home/ana"}}), linux_folder_rules());
  ASSERT_TRUE(home);
  EXPECT_EQ(home->www_path, "/home/ana/.local/share/Quorrel/Trellivo/www/");
  EXPECT_FALSE(resolve_folders(env_of({{"APPDATA", "C:\\x"}}), linux_folder_rules()));
}

}  // namespace
}  // namespace trellivo
