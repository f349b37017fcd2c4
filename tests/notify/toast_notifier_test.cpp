/*
 * Tests Toast_notifier::Notify through an injected Toast_platform whose run_hidden records the
 * program, its arguments and the script's bytes, and launches nothing. Notify must fill the
 * template, write a uniquely named .ps1 under the temp folder, run PowerShell on it, then remove
 * it. A failure at any step must come back as the Error and leave the folder empty. The last test
 * checks the UUID text helpers on their own.
 */
#include "trellivo/notify/toast_notifier.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "trellivo/notify/script_file.h"

namespace trellivo {
namespace {

namespace fs = std::filesystem;

// Reads in binary mode so that the byte order mark and the line endings come back unchanged.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A temporary folder of the test's own, real files in it, and a PowerShell stand-in that records
// what it was given and what the script file held while it ran.
struct Toast_fixture : ::testing::Test {
  // The current test's name keeps the folders of different tests apart.
  fs::path temp = fs::temp_directory_path() /
                  ("trellivo-toast-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  std::string uuid;  // empty: a fresh one per call
  std::expected<void, Error> run_result;
  // Guards runs, because the overlapping-calls test reaches run_hidden from four threads at once.
  std::mutex mutex;
  struct Run {
    std::string program;
    std::vector<std::string> args;
    std::string file_bytes;
  };
  std::vector<Run> runs;

  void SetUp() override {
    fs::remove_all(temp);
    fs::create_directories(temp);
  }
  void TearDown() override { fs::remove_all(temp); }

  Toast_platform platform() {
    return {
        .temp_folder = [this] { return temp.string(); },
        .new_uuid = [this] { return uuid.empty() ? new_uuid_v4() : uuid; },
        .write_file = write_private_file,
        .remove_file = remove_file_only,
        .run_hidden =
            [this](const std::string& program, const std::vector<std::string>& args) {
              std::lock_guard lock(mutex);
              // The script is read while Notify is still inside run_hidden, before it removes the
              // file. The script's path is the last argument.
              runs.push_back({program, args, args.empty() ? "" : read_bytes(args.back())});
              // A default std::expected<void, Error> holds a value, so runs succeed unless a test
              // sets an error here.
              return run_result;
            },
    };
  }

  // Lists whatever is still in the temp folder. An empty list means Notify removed its script.
  std::vector<fs::path> left_in_temp() const {
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(temp)) left.push_back(entry.path());
    return left;
  }
};

TEST_F(Toast_fixture, RunsPowerShellOnTheScriptWithItsByteOrderMarkThenRemovesIt) {
  Toast_notifier notifier(Toast_template{}, platform());
  const std::vector<Toast_action> actions = {{"protocol", "Update", "https://www.trellivo.invalid/"}};
  ASSERT_TRUE(notifier.Notify("Trellivo", "Connected", "/opt/trellivo/TRV.png", actions).has_value());

  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].program, "PowerShell");
  ASSERT_EQ(runs[0].args.size(), 4u);
  EXPECT_EQ((std::vector<std::string>(runs[0].args.begin(), runs[0].args.begin() + 3)),
            (std::vector<std::string>{"-ExecutionPolicy", "Bypass", "-File"}));
  const fs::path script = runs[0].args[3];
  EXPECT_EQ(script.parent_path(), temp);
  // This is the version 4 form: the version digit is 4 and the variant digit is one of 8, 9, a or
  // b.
  EXPECT_TRUE(std::regex_match(script.filename().string(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.ps1")))
      << script;
  Data_for_toast expected;
  expected.AppID = powershell_app_id;
  expected.Title = "Trellivo";
  expected.Message = "Connected";
  expected.Icon = "/opt/trellivo/TRV.png";
  expected.Actions = actions;
  // The file must hold the UTF-8 byte order mark and then exactly what the same template fills
  // from the same values.
  EXPECT_EQ(runs[0].file_bytes, "\xEF\xBB\xBF" + Toast_template{}.fill(expected).value());
  EXPECT_TRUE(left_in_temp().empty());
}

TEST_F(Toast_fixture, AFailedRunIsTheErrorAndLeavesNoFile) {
  run_result = std::unexpected(Error("exit status 1"));
  Toast_notifier notifier(Toast_template{}, platform());
  auto result = notifier.Notify("Trellivo", "Connected", "", {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text, "exit status 1");
  // The run happened once, and the file was still removed after it failed.
  EXPECT_EQ(runs.size(), 1u);
  EXPECT_TRUE(left_in_temp().empty());
}

TEST_F(Toast_fixture, AScriptThatCannotBeWrittenIsNeverRun) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const std::vector<Case> cases = {
      {"temporary folder missing", [this] { fs::remove_all(temp); }},
      // The same name as a folder: the write fails and the folder is not touched.
      {"a folder where the file should be", [this] {
         // A fixed name lets this case put a folder at the exact path Notify will write to.
         uuid = "0f0f0f0f-0f0f-4f0f-8f0f-0f0f0f0f0f0f";
         fs::create_directories(temp / (uuid + ".ps1") / "inside");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs again for each case because the first case deletes the temp folder. uuid and runs
    // are reset so that nothing carries over between cases.
    SetUp();
    uuid.clear();
    runs.clear();
    c.arrange();
    Toast_notifier notifier(Toast_template{}, platform());
    auto result = notifier.Notify("Trellivo", "Connected", "", {});
    ASSERT_FALSE(result.has_value());
    // Both failures are expected while opening the file, so the error text contains "open ".
    EXPECT_NE(result.error().text.find("open "), std::string::npos) << result.error().text;
    EXPECT_TRUE(runs.empty());
    // Only the folder case sets uuid. For that case, this checks that the folder and its contents
    // were left in place.
    if (!uuid.empty()) {
      EXPECT_TRUE(fs::is_directory(temp / (uuid + ".ps1") / "inside"));
    }
  }
}

TEST_F(Toast_fixture, WithoutATemplateNothingIsWrittenOrRun) {
  Toast_notifier notifier(std::nullopt, platform());
  auto result = notifier.Notify("Trellivo", "Connected", "", {});
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(runs.empty());
  EXPECT_TRUE(left_in_temp().empty());
}

TEST_F(Toast_fixture, AValueTheTemplateRefusesIsTheErrorBeforeAnyFile) {
  Toast_notifier notifier(Toast_template{}, platform());
  // "\a" is a control character that XML cannot carry, so fill fails and no file is written.
  auto result = notifier.Notify("Trellivo", "bell\a", "", {});
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(runs.empty());
  EXPECT_TRUE(left_in_temp().empty());
}

// Overlapping calls each use a file of their own and leave none behind.
TEST_F(Toast_fixture, OverlappingCallsUseTheirOwnFiles) {
  Toast_notifier notifier(Toast_template{}, platform());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&notifier, t] {
      for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(notifier.Notify("Trellivo", std::to_string(t) + "/" + std::to_string(i), "", {}).has_value());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> files;
  for (const auto& run : runs) {
    files.insert(run.args.back());
    // Each recorded script still held its CDATA text at the time it ran.
    EXPECT_NE(run.file_bytes.find("<![CDATA["), std::string::npos);
  }
  // 4 threads times 10 calls gives 40 paths. Any path used twice would lower this count.
  EXPECT_EQ(files.size(), 40u);
  EXPECT_TRUE(left_in_temp().empty());
}

TEST(Uuid_v4, VersionAndVariantBitsAreSet) {
  std::array<std::uint8_t, 16> ones;
  ones.fill(0xFF);
  // The version and variant bits are forced whatever the input is. With all bits set, the
  // variant's top bits 10 turn ff into bf. With all bits clear, they give 4 and 8.
  EXPECT_EQ(uuid_v4_text(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(uuid_v4_text({}), "00000000-0000-4000-8000-000000000000");
  // Two calls give different text, so each call draws fresh random bytes.
  EXPECT_NE(new_uuid_v4(), new_uuid_v4());
}

}  // namespace
}  // namespace trellivo
