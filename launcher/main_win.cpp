// trellivo-launcher: what the Run key and the Start-menu shortcut start. A GUI-subsystem program,
// so starting it opens no window; it starts trellivo.exe beside it with no console window and
// keeps what the program writes, its restarted copies included, in the data folder's
// trellivo.log (5 MB, and the 5 MB before it in trellivo.log.1). It ends when the last copy of the
// program has closed its output.
#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "base/wide_text.h"
#include "base/windows_text.h"
#include "launcher/capped_log.h"
#include "trellivo/platform/inherited_handles_win.h"

namespace {

namespace fs = std::filesystem;
using trellivo::launcher::Capped_log;

constexpr std::uintmax_t log_cap = 5 * 1024 * 1024;

fs::path own_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return fs::path(path).parent_path();
    }
    path.resize(path.size() * 2);
  }
}

void note(Capped_log& log, const std::string& line) { (void)log.write("trellivo-launcher: " + line + "\n"); }

}  // namespace

int main() {
  // The launcher lies in bin beside the program; the data folder is bin's sibling.
  const fs::path bin = own_folder();
  const fs::path data = bin.parent_path() / "data";
  std::error_code ec;
  fs::create_directories(data, ec);
  Capped_log log(data / "trellivo.log", log_cap);

  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) {
    note(log, "cannot make a pipe: " + trellivo::system_error_text(GetLastError()));
    return 1;
  }
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  // The program reads nothing; its input is the null device.
  HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                             0, nullptr);

  const fs::path program = bin / "trellivo.exe";
  std::wstring command = L"\"" + program.wstring() + L"\"";
  PROCESS_INFORMATION info{};
  BOOL started = FALSE;
  {
    trellivo::Inherited_handles inherited{input, write_end};
    STARTUPINFOW& startup = inherited.startup.StartupInfo;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    // A console program still, with a console that has no window: the companion programs it
    // runs every second share it instead of each opening one.
    started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, inherited.inherit(),
                             CREATE_NO_WINDOW | inherited.flags(), nullptr, bin.c_str(), &startup, &info);
  }
  const DWORD start_error = GetLastError();
  // Only the program's copies hold the write end now: the pipe breaks when the last one ends.
  CloseHandle(write_end);
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  if (!started) {
    note(log, "cannot start " + trellivo::narrow(program.wstring()) + ": " + trellivo::system_error_text(start_error));
    CloseHandle(read_end);
    return 1;
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);

  char buf[4096];
  DWORD n = 0;
  while (ReadFile(read_end, buf, sizeof buf, &n, nullptr) && n > 0) (void)log.write(std::string_view(buf, n));
  CloseHandle(read_end);
  return 0;
}
