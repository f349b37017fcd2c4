// A started companion program inherits its standard streams and nothing else the tray program
// holds open, even handles marked inheritable.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "trellivo/platform/process.h"

namespace trellivo {
namespace {

const std::string seer = HANDLE_SEER_PATH;

struct Held_file {
  std::string marker = "trellivo-held-" + std::to_string(GetCurrentProcessId());
  std::filesystem::path path = std::filesystem::temp_directory_path() / marker;
  HANDLE handle = INVALID_HANDLE_VALUE;

  Held_file() {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         &inheritable, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  }
  ~Held_file() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  std::string value() const { return std::to_string(reinterpret_cast<std::uintptr_t>(handle)); }
};

// What a child started with every inheritable handle would see; shows that the seer sees it.
DWORD exit_code_inheriting_everything(const Held_file& held) {
  std::string cmd = "\"" + seer + "\" " + held.value() + " " + held.marker;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessA(seer.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info))
    return 1000;
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 1001;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  return code;
}

TEST(ProcessHandles, ACapturedRunSeesNoInheritableHandleOfTheCaller) {
  const Held_file held;
  ASSERT_NE(held.handle, INVALID_HANDLE_VALUE);
  ASSERT_EQ(exit_code_inheriting_everything(held), 7u);

  const auto run = run_capture(seer, {held.value(), held.marker});
  EXPECT_TRUE(run) << run.error().message();
}

}  // namespace
}  // namespace trellivo
