// Runs focus-probe.exe against real windows and a real Recent folder.
// Usage: focus_probe_win_test FOCUS_PROBE_EXE TEST_WINDOW_EXE
#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <psapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "utf.h"

namespace {

std::wstring probe_exe;
std::wstring test_window_exe;

std::string utf8(std::wstring_view text) {
  return focus_probe::utf16_to_utf8({reinterpret_cast<const char16_t*>(text.data()), text.size()});
}

std::string slashes(std::string text) {
  std::ranges::replace(text, '\\', '/');
  return text;
}

std::string record(std::string_view title, std::string_view curated, std::string_view url, DWORD pid,
                   std::string_view name, std::string_view path, int category) {
  return R"({"Title": ")" + std::string(title) + R"(", "Curated_title": ")" + std::string(curated) +
         R"(", "Doc": ")" + std::string(curated) + R"(", "URL": ")" + std::string(url) +
         R"(", "Owner": {"Pid": )" + std::to_string(pid) + R"(, "Name": ")" + std::string(name) +
         R"(", "Path": ")" + std::string(path) + R"("}, "App_cat_nb": )" + std::to_string(category) + "}\r\n";
}

std::string device_image_path(HANDLE process) {
  wchar_t path[1024];
  const DWORD length = K32GetProcessImageFileNameW(process, path, 1024);
  return slashes(utf8({path, length}));
}

struct Probe_run {
  std::string out;
  std::string err;
  DWORD exit_code = 1;
};

std::string read_file(const std::filesystem::path& file) {
  std::string text;
  const HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  CloseHandle(handle);
  return text;
}

HANDLE inheritable_file(const std::filesystem::path& file) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                     CREATE_ALWAYS, 0, nullptr);
}

// The probe's streams go to files: they are read once it has exited.
Probe_run run_probe() {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::filesystem::path out_file = std::filesystem::path(temp) / L"focus-probe-test.out";
  const std::filesystem::path err_file = std::filesystem::path(temp) / L"focus-probe-test.err";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = inheritable_file(out_file);
  startup.hStdError = inheritable_file(err_file);
  PROCESS_INFORMATION process{};
  std::wstring command = L"\"" + probe_exe + L"\"";
  Probe_run run;
  const bool started = CreateProcessW(probe_exe.c_str(), command.data(), nullptr, nullptr, TRUE,
                                      0, nullptr, nullptr, &startup, &process);
  CloseHandle(startup.hStdOutput);
  CloseHandle(startup.hStdError);
  EXPECT_TRUE(started);
  if (started) {
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
    GetExitCodeProcess(process.hProcess, &run.exit_code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    run.out = read_file(out_file);
    run.err = read_file(err_file);
  }
  DeleteFileW(out_file.c_str());
  DeleteFileW(err_file.c_str());
  return run;
}

std::string probe() {
  const Probe_run run = run_probe();
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.err, "");
  return run.out;
}

bool wait_for_foreground(DWORD pid) {
  for (int i = 0; i < 200; ++i) {
    DWORD owner = 0;
    GetWindowThreadProcessId(GetForegroundWindow(), &owner);
    if (owner == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::filesystem::path recent_folder() {
  wchar_t folder[MAX_PATH];
  EXPECT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_RECENT, nullptr, 0, folder)));
  return folder;
}

void save_shortcut(const std::filesystem::path& file, const std::wstring& target) {
  IShellLinkW* link = nullptr;
  IPersistFile* persist = nullptr;
  ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                         reinterpret_cast<void**>(&link))));
  // S_FALSE when the target does not exist: still recorded.
  EXPECT_TRUE(SUCCEEDED(link->SetPath(target.c_str())));
  ASSERT_TRUE(SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))));
  EXPECT_TRUE(SUCCEEDED(persist->Save(file.c_str(), TRUE)));
  persist->Release();
  link->Release();
}

// Must run first: the desktop has no window of ours yet.
TEST(ProbeOnWindows, DesktopOnlyReportsTheDesktopWindow) {
  const std::string out = probe();
  EXPECT_TRUE(out.starts_with(R"({"Title": "", "Curated_title": "", "Doc": "", "URL": "", "Owner": {"Pid": )")) << out;
  EXPECT_TRUE(out.ends_with(R"(/explorer.exe"}, "App_cat_nb": 10})" "\r\n")) << out;
  EXPECT_NE(out.find(R"(, "Name": "Explorer", "Path": "/Device/)"), std::string::npos) << out;
}

class OwnWindow : public testing::Test {
protected:
  void SetUp() override {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"focus-probe-own-window";
    RegisterClassW(&window_class);
    window_ = CreateWindowExW(0, window_class.lpszClassName, L"", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                              nullptr, window_class.hInstance, nullptr);
    ASSERT_NE(window_, nullptr);
    ShowWindow(window_, SW_SHOW);
    SetForegroundWindow(window_);
    ASSERT_TRUE(wait_for_foreground(GetCurrentProcessId()));
    wchar_t module[1024];
    const DWORD length = GetModuleFileNameW(nullptr, module, 1024);
    const std::wstring_view path(module, length);
    name_ = utf8(path.substr(path.rfind(L'\\') + 1));
    path_ = device_image_path(GetCurrentProcess());
  }
  void TearDown() override { DestroyWindow(window_); }

  std::string own_record(std::string_view title) {
    return record(title, title, "", GetCurrentProcessId(), name_, path_, 0);
  }

  HWND window_ = nullptr;
  std::string name_;
  std::string path_;
};

TEST_F(OwnWindow, TitleIsReportedWithItsSubstitutionsAndEscapes) {
  const std::wstring e_acute_1023(1023, L'\u00e9');
  const struct {
    std::wstring title;
    std::string printed;
  } cases[] = {
      {LR"(Say "hi" to C:\Temp)", "Say  hi  to C:/Temp"},
      {L"tab\there\x1b", R"(tab\u0009here\u001b)"},
      {e_acute_1023, utf8(e_acute_1023)},
      {std::wstring(1100, L'x'), std::string(1023, 'x')},
      {std::wstring(L"lone \xD800 surrogate"), "lone \xEF\xBF\xBD surrogate"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(SetWindowTextW(window_, c.title.c_str()));
    EXPECT_EQ(probe(), own_record(c.printed)) << c.printed.substr(0, 40);
  }
}

class CatalogueProgram : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    folder_ = std::filesystem::path(temp) / L"focus-probe-test";
    std::filesystem::create_directories(folder_);
    const auto word = folder_ / L"WINWORD.EXE";
    ASSERT_TRUE(CopyFileW(test_window_exe.c_str(), word.c_str(), FALSE));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring command = L"\"" + word.wstring() + L"\" \"Starting - Word\"";
    ASSERT_TRUE(CreateProcessW(word.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &word_));
    ASSERT_TRUE(wait_for_foreground(word_.dwProcessId));
    window_ = GetForegroundWindow();
    path_ = device_image_path(word_.hProcess);

    recent_ = recent_folder();
    save_shortcut(recent_ / L"Report.docx.lnk", LR"(C:\Users\Public\Documents\Report.docx)");
    std::filesystem::create_directories(recent_ / L"sub");
    save_shortcut(recent_ / L"sub" / L"Report.docx.lnk", LR"(C:\elsewhere\Report.docx)");
    std::filesystem::create_directories(recent_ / L"Folder.docx.lnk");
  }
  void TearDown() override {
    if (word_.hProcess != nullptr) {
      TerminateProcess(word_.hProcess, 0);
      WaitForSingleObject(word_.hProcess, 10000);
      CloseHandle(word_.hProcess);
      CloseHandle(word_.hThread);
    }
    std::error_code ignored;
    std::filesystem::remove(recent_ / L"Report.docx.lnk", ignored);
    std::filesystem::remove_all(recent_ / L"sub", ignored);
    std::filesystem::remove(recent_ / L"Folder.docx.lnk", ignored);
    std::filesystem::remove_all(folder_, ignored);
    CoUninitialize();
  }

  PROCESS_INFORMATION word_{};
  HWND window_ = nullptr;
  std::filesystem::path folder_;
  std::filesystem::path recent_;
  std::string path_;
};

TEST_F(CatalogueProgram, NamesTheApplicationAndFindsOnlyPlainRecentDocuments) {
  EXPECT_TRUE(path_.starts_with("/Device/")) << path_;
  EXPECT_TRUE(path_.ends_with("/focus-probe-test/WINWORD.EXE")) << path_;
  const struct {
    std::wstring title;
    std::string curated;
    std::string url;
  } cases[] = {
      {L"Report.docx - Word", "Report.docx", "C:/Users/Public/Documents/Report.docx"},
      {L"Missing.docx - Word", "Missing.docx", ""},
      {L"Folder.docx - Word", "Folder.docx", ""},
      {L"Rep*.docx - Word", "Rep*.docx", ""},
      {L"Rep?rt.docx - Word", "Rep?rt.docx", ""},
      // The file search takes "<" and ">" as wildcards too ("R>port.docx" finds Report.docx.lnk).
      {L"R>port.docx - Word", "R>port.docx", ""},
      {L"Report<docx - Word", "Report<docx", ""},
      {L"sub\\Report.docx - Word", "sub/Report.docx", ""},
      {L"sub/Report.docx - Word", "sub/Report.docx", ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(SetWindowTextW(window_, c.title.c_str()));
    EXPECT_EQ(probe(), record(slashes(utf8(c.title)), c.curated, c.url, word_.dwProcessId, "Microsoft Word",
                              path_, 8));
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc != 3) return 2;
  probe_exe = argv[1];
  test_window_exe = argv[2];
  return RUN_ALL_TESTS();
}
