/*
 * The Win32 side of the notifications. It reads the major version from the registry and finds
 * Windows PowerShell in the system folder. It runs a program hidden, with its standard streams on
 * NUL, hands down only that one handle, and ends the program if it outlives the time limit. Handle
 * closes the process and NUL handles on every return path.
 */
#include <windows.h>

#include <memory>

#include "base/wide_text.h"
#include "base/windows_text.h"
#include "trellivo/notify/windows_host.h"

namespace trellivo {
namespace {

struct Handle_closer {
  // Handle owns a HANDLE and calls CloseHandle when it goes out of scope.
  void operator()(HANDLE h) const { CloseHandle(h); }
};
using Handle = std::unique_ptr<void, Handle_closer>;

}  // namespace

std::expected<std::uint32_t, Error> read_windows_major_version() {
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0,
                                 KEY_QUERY_VALUE, &key);
  if (status != ERROR_SUCCESS) return std::unexpected(Error("registry: " + system_error_text(status)));
  DWORD value = 0;
  DWORD type = 0;
  DWORD size = sizeof value;
  status = RegQueryValueExW(key, L"CurrentMajorVersionNumber", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  // The key is closed before either status is checked, so every path after a successful open
  // closes it.
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return std::unexpected(Error("registry: " + system_error_text(status)));
  // A value of any other registry type is refused rather than read as a number.
  if (type != REG_DWORD) return std::unexpected(Error("registry: CurrentMajorVersionNumber is not a number"));
  return value;
}

std::string windows_powershell_path() {
  wchar_t system[MAX_PATH + 1] = {};
  const UINT n = GetSystemDirectoryW(system, MAX_PATH + 1);
  // GetSystemDirectoryW returns 0 on failure and the size it needs when the folder does not fit;
  // both cases fall back to the usual system folder.
  const std::wstring folder = n == 0 || n > MAX_PATH ? L"C:\\Windows\\System32" : std::wstring(system, n);
  return narrow(folder + L"\\WindowsPowerShell\\v1.0\\powershell.exe");
}

std::expected<void, Error> run_hidden(const std::string& program, const std::vector<std::string>& args,
                                      std::chrono::milliseconds limit) {
  const std::wstring path = widen(program);
  std::wstring cmd = command_line(path, args);

  // The NUL handle must be inheritable so that it can be passed to the child as its standard
  // streams.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  Handle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                         OPEN_EXISTING, 0, nullptr));
  if (nul.get() == INVALID_HANDLE_VALUE) {
    // release keeps Handle_closer from closing INVALID_HANDLE_VALUE.
    nul.release();
    return std::unexpected(Error("open NUL: " + system_error_text(GetLastError())));
  }
  // Only the NUL handle is handed down: a pipe another thread is reading (the probe's output)
  // must not stay open in PowerShell.
  SIZE_T list_size = 0;
  // This first call has no list and only learns the needed size; it reports failure by design.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<unsigned char> list_memory(list_size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size)) {
    return std::unexpected(Error("process attributes: " + system_error_text(GetLastError())));
  }
  HANDLE inherited = nul.get();
  const bool listed = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &inherited,
                                                sizeof inherited, nullptr, nullptr);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  startup.StartupInfo.hStdInput = nul.get();
  startup.StartupInfo.hStdOutput = nul.get();
  startup.StartupInfo.hStdError = nul.get();
  startup.lpAttributeList = list;
  PROCESS_INFORMATION info{};
  // A name with a folder is that file only; a bare name is searched for.
  const wchar_t* file = program.find_first_of("/\\") == std::string::npos ? nullptr : path.c_str();
  // bInheritHandles must be TRUE for the handle list to apply. If the list could not be set,
  // CreateProcessW is never called and started is false.
  const BOOL started = listed && CreateProcessW(file, cmd.data(), nullptr, nullptr, TRUE,
                                                CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                                &startup.StartupInfo, &info);
  // The error is taken at once, before DeleteProcThreadAttributeList can change the last error.
  const DWORD start_error = GetLastError();
  DeleteProcThreadAttributeList(list);
  if (!started) return std::unexpected(Error("exec: \"" + program + "\": " + system_error_text(start_error)));
  Handle process(info.hProcess);
  CloseHandle(info.hThread);

  // A timeout and a failed wait both end the process, and the second wait makes sure it has exited
  // before its handle is closed. With the 60 s limit, the wait is 60000 ms.
  if (WaitForSingleObject(process.get(), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), INFINITE);
    return std::unexpected(Error("\"" + program + "\" did not exit within " + std::to_string(limit.count()) + " ms"));
  }
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  if (code != 0) return std::unexpected(Error("exit status " + std::to_string(code)));
  return {};
}

}  // namespace trellivo
