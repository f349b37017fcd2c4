// Test helper, as the desktop shell would see things.
//   window_check start COMMAND-LINE   starts the command line as the shell starts a Run value:
//                                     from a process with no console, inheriting nothing;
//                                     prints the started process's id
//   window_check stop PID             ends that process and every process it started
//   window_check list                 prints one line per visible top-level window:
//                                     process id, program file name, window class, title
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <map>
#include <string>

namespace {

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::map<DWORD, std::wstring> program_names() {
  std::map<DWORD, std::wstring> names;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return names;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    names[entry.th32ProcessID] = entry.szExeFile;
  CloseHandle(snapshot);
  return names;
}

std::multimap<DWORD, DWORD> children_by_parent() {
  std::multimap<DWORD, DWORD> children;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return children;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    if (entry.th32ProcessID != entry.th32ParentProcessID) children.emplace(entry.th32ParentProcessID, entry.th32ProcessID);
  CloseHandle(snapshot);
  return children;
}

// Children first, so that none is left to start more.
void end_tree(DWORD pid, const std::multimap<DWORD, DWORD>& children, int depth = 0) {
  if (depth > 32) return;
  const auto [first, last] = children.equal_range(pid);
  for (auto it = first; it != last; ++it) end_tree(it->second, children, depth + 1);
  if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
    TerminateProcess(process, 1);
    WaitForSingleObject(process, 10000);
    CloseHandle(process);
  }
}

BOOL CALLBACK print_window(HWND window, LPARAM names) {
  if (!IsWindowVisible(window)) return TRUE;
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  wchar_t class_name[256] = {};
  GetClassNameW(window, class_name, 256);
  wchar_t title[512] = {};
  GetWindowTextW(window, title, 512);
  const auto& by_pid = *reinterpret_cast<const std::map<DWORD, std::wstring>*>(names);
  const auto found = by_pid.find(pid);
  std::printf("%lu\t%s\t%s\t%s\n", static_cast<unsigned long>(pid),
              utf8(found == by_pid.end() ? L"?" : found->second).c_str(), utf8(class_name).c_str(),
              utf8(title).c_str());
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"list" && argc == 2) {
    const auto names = program_names();
    EnumWindows(print_window, reinterpret_cast<LPARAM>(&names));
    return 0;
  }
  if (mode == L"start" && argc == 3) {
    std::wstring command = argv[2];
    FreeConsole();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
      return 1;
    std::printf("%lu\n", static_cast<unsigned long>(info.dwProcessId));
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return 0;
  }
  if (mode == L"stop" && argc == 3) {
    end_tree(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)), children_by_parent());
    return 0;
  }
  std::fputs("usage: window_check start COMMAND-LINE | stop PID | list\n", stderr);
  return 2;
}
