#include <windows.h>

#include <string>

#include "trellivo/platform/process.h"
#include "trellivo/platform/wide_text.h"

namespace trellivo {
namespace {

std::string last_error_text(DWORD code) {
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = text ? narrow(text) : "error " + std::to_string(code);
  if (text) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  return out;
}

// Quotes one argument so that CommandLineToArgvW gives it back unchanged.
void append_quoted(std::wstring& cmd, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    cmd += arg;
    return;
  }
  cmd += L'"';
  for (auto it = arg.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != arg.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == arg.end()) {
      cmd.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      cmd.append(backslashes * 2 + 1, L'\\');
    } else {
      cmd.append(backslashes, L'\\');
    }
    cmd += *it;
  }
  cmd += L'"';
}

// A program named without extension is found as the command line finds it: by trying ".exe".
std::wstring resolve_program(const std::string& program) {
  std::wstring path = widen(program);
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    const std::wstring with_exe = path + L".exe";
    if (GetFileAttributesW(with_exe.c_str()) != INVALID_FILE_ATTRIBUTES) return with_exe;
  }
  return path;
}

struct Started {
  PROCESS_INFORMATION info{};
};

std::expected<Started, Error> start(const std::string& program, const std::vector<std::string>& args,
                                    STARTUPINFOW& startup, BOOL inherit) {
  const std::wstring path = resolve_program(program);
  std::wstring cmd;
  append_quoted(cmd, path);
  for (const auto& a : args) {
    cmd += L' ';
    append_quoted(cmd, widen(a));
  }
  // A bare name that is no file here is searched as the command line does (system folders, PATH).
  const bool search = program.find_first_of("/\\") == std::string::npos &&
                      GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
  Started s;
  if (!CreateProcessW(search ? nullptr : path.c_str(), cmd.data(), nullptr, nullptr, inherit, 0, nullptr, nullptr, &startup,
                      &s.info)) {
    return std::unexpected(Error("exec: \"" + program + "\": " + last_error_text(GetLastError())));
  }
  return s;
}

}  // namespace

std::expected<std::string, Error> run_capture(const std::string& program,
                                              const std::vector<std::string>& args) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &sa, 0)) {
    return std::unexpected(Error("pipe: " + last_error_text(GetLastError())));
  }
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  // One pipe behind both streams: the output arrives interleaved as the child wrote it.
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  auto started = start(program, args, startup, TRUE);
  CloseHandle(write_end);
  if (!started) {
    CloseHandle(read_end);
    return std::unexpected(started.error());
  }
  std::string output;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(read_end, buf, sizeof buf, &n, nullptr) && n > 0) output.append(buf, n);
  CloseHandle(read_end);
  WaitForSingleObject(started->info.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(started->info.hProcess, &code);
  CloseHandle(started->info.hProcess);
  CloseHandle(started->info.hThread);
  if (code != 0) return std::unexpected(Error("exit status " + std::to_string(code)));
  return output;
}

std::expected<void, Error> run_and_wait(const std::string& program, const std::vector<std::string>& args) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  auto started = start(program, args, startup, FALSE);
  if (!started) return std::unexpected(started.error());
  WaitForSingleObject(started->info.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(started->info.hProcess, &code);
  CloseHandle(started->info.hProcess);
  CloseHandle(started->info.hThread);
  if (code != 0) return std::unexpected(Error("exit status " + std::to_string(code)));
  return {};
}

std::expected<void, Error> start_detached(const std::string& program, const std::vector<std::string>& args,
                                          const std::vector<Env_var>& extra_env) {
  // The child inherits this process's environment; the process is about to hand over to it.
  for (const auto& var : extra_env) SetEnvironmentVariableW(widen(var.name).c_str(), widen(var.value).c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  auto started = start(program, args, startup, TRUE);
  if (!started) return std::unexpected(started.error());
  CloseHandle(started->info.hProcess);
  CloseHandle(started->info.hThread);
  return {};
}

std::expected<std::string, Error> executable_path() {
  std::wstring path(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (n == 0) return std::unexpected(Error("GetModuleFileName: " + last_error_text(GetLastError())));
  path.resize(n);
  return narrow(path);
}

}  // namespace trellivo
