// The Windows side under Wine: the start-up version check against Wine's registry, and the hidden
// PowerShell run. Wine's powershell.exe is a stub that exits 0, so a run here shows only that the
// process starts and the script file goes away, not that a toast appears.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "base/wide_text.h"
#include "trellivo/notify/platform_notifier.h"
#include "trellivo/notify/script_file.h"
#include "trellivo/notify/windows_host.h"

namespace trellivo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Finished {
  DWORD code = 0;
  std::string output;
};

// Runs a command line with both standard streams in a file, and waits for it.
Finished run_to_file(std::wstring command) {
  // A file per run: a program started by winecfg may keep its handle open.
  static int runs = 0;
  const fs::path log = fs::temp_directory_path() / ("trellivo-notify-win-test-" + std::to_string(++runs) + ".log");
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE file = CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inheritable, CREATE_ALWAYS, 0, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  // No console of its own: a console Wine made for it would outlive it holding the test's streams.
  startup.hStdInput = nullptr;
  startup.hStdOutput = file;
  startup.hStdError = file;
  PROCESS_INFORMATION info{};
  Finished finished;
  if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info)) {
    WaitForSingleObject(info.hProcess, 120000);
    GetExitCodeProcess(info.hProcess, &finished.code);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
  } else {
    ADD_FAILURE() << "cannot start the command";
  }
  CloseHandle(file);
  std::ifstream in(log, std::ios::binary);
  for (std::istreambuf_iterator<char> c(in), end; c != end; ++c) {
    if (*c != '\r') finished.output += *c;
  }
  return finished;
}

std::set<fs::path> scripts_in_temp() {
  std::set<fs::path> scripts;
  for (const auto& entry : fs::directory_iterator(temp_folder())) {
    if (entry.path().extension() == ".ps1") scripts.insert(entry.path());
  }
  return scripts;
}

TEST(Windows_notifier, StartUpCheckReadsTheRegistry) {
  // scripts/with-desktop switches the prefix to Windows 10 before the tests.
  EXPECT_EQ(read_windows_major_version().value_or(0), 10u);
  // A fresh prefix reports Windows 7 (major version 6 once winecfg has set it).
  ASSERT_EQ(run_to_file(L"winecfg /v win7").code, 0u);
  const auto on_seven = run_to_file(L"\"" NOTIFY_STARTUP_PATH L"\"");
  EXPECT_EQ(on_seven.code, 1u) << on_seven.output;
  EXPECT_NE(on_seven.output.find("[FATAL] Unsupported Windows version"), std::string::npos) << on_seven.output;
  EXPECT_EQ(on_seven.output.find("shown"), std::string::npos) << on_seven.output;

  // Without the value there is no check and no template: notifications fail, the program goes on.
  ASSERT_EQ(run_to_file(L"reg delete \"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\" "
                        L"/v CurrentMajorVersionNumber /f")
                .code,
            0u);
  const auto unknown = run_to_file(L"\"" NOTIFY_STARTUP_PATH L"\"");
  EXPECT_EQ(unknown.code, 0u) << unknown.output;
  EXPECT_EQ(unknown.output, "not shown: toast: no template: the Windows version could not be read\n");

  ASSERT_EQ(run_to_file(L"winecfg /v win10").code, 0u);
  const auto before = scripts_in_temp();
  const auto on_ten = run_to_file(L"\"" NOTIFY_STARTUP_PATH L"\"");
  EXPECT_EQ(on_ten.code, 0u) << on_ten.output;
  EXPECT_EQ(on_ten.output, "shown\n");
  EXPECT_EQ(scripts_in_temp(), before);
  EXPECT_EQ(read_windows_major_version().value_or(0), 10u);
  EXPECT_TRUE(fs::exists(fs::path(widen(windows_powershell_path())))) << windows_powershell_path();
}

TEST(Windows_notifier, HiddenRunReportsTheExitStatusAndEndsAHungProgram) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::chrono::milliseconds limit;
    std::string error;  // empty: success
  };
  const std::vector<Case> cases = {
      {"exits 0", {"0"}, 20s, ""},
      {"exits 3", {"3"}, 20s, "exit status 3"},
      {"hangs", {"0", "60000"}, 500ms, "did not exit within 500 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto started = std::chrono::steady_clock::now();
    const auto result = run_hidden(EXIT_WITH_PATH, c.args, c.limit);
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error().text;
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_NE(result.error().text.find(c.error), std::string::npos) << result.error().text;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  }
  const auto missing = run_hidden("trellivo-no-such-program", {}, 20s);
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().text.find("exec: \"trellivo-no-such-program\""), std::string::npos);
}

}  // namespace
}  // namespace trellivo
