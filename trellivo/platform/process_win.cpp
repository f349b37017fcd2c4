#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "base/wide_text.h"
#include "base/windows_text.h"
#include "trellivo/platform/process.h"
#include "trellivo/platform/process_failure.h"

namespace trellivo {
namespace {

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
                                    STARTUPINFOW& startup, BOOL inherit, DWORD flags = 0) {
  const std::wstring path = resolve_program(program);
  std::wstring cmd = command_line(path, args);
  // A bare name that is no file here is searched as the command line does (system folders, PATH).
  const bool search = program.find_first_of("/\\") == std::string::npos &&
                      GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
  Started s;
  if (!CreateProcessW(search ? nullptr : path.c_str(), cmd.data(), nullptr, nullptr, inherit, flags, nullptr, nullptr,
                      &startup, &s.info)) {
    return std::unexpected(Error("exec: \"" + program + "\": " + system_error_text(GetLastError())));
  }
  return s;
}

// Closes a handle when it goes out of scope.
struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE handle) : h(handle) {}
  ~Handle() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

// The pipe behind a captured run: the read end is opened for overlapped reads, so that a read
// can be waited for with a time limit; the write end is inherited by the child.
std::expected<void, Error> make_pipe(Handle& read_end, Handle& write_end) {
  static std::atomic<unsigned> serial = 0;
  const std::wstring name = L"\\\\.\\pipe\\trellivo-run-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(++serial);
  read_end.h = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 64 * 1024, 0, nullptr);
  if (read_end.h == INVALID_HANDLE_VALUE) return std::unexpected(Error("pipe: " + system_error_text(GetLastError())));
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  write_end.h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &sa, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (write_end.h == INVALID_HANDLE_VALUE) return std::unexpected(Error("pipe: " + system_error_text(GetLastError())));
  return {};
}

// A job holds the child and everything it starts: ending the run ends them all, and closing the
// job ends what is left.
HANDLE make_job() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  return job;
}

std::chrono::milliseconds left_until(std::chrono::steady_clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
}

DWORD wait_ms(std::chrono::milliseconds left) {
  return static_cast<DWORD>(std::min<long long>(left.count(), 60 * 1000));
}

}  // namespace

std::expected<std::string, Error> run_capture(const std::string& program, const std::vector<std::string>& args,
                                              const Run_limits& limits) {
  const auto deadline = std::chrono::steady_clock::now() + limits.time_limit;
  Handle read_end;
  Handle write_end;
  if (auto made = make_pipe(read_end, write_end); !made) return std::unexpected(made.error());
  Handle job(make_job());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  // One pipe behind both streams: the output arrives interleaved as the child wrote it.
  startup.hStdOutput = write_end.h;
  startup.hStdError = write_end.h;
  // Suspended until it is in the job, so that nothing it starts escapes the job.
  auto started = start(program, args, startup, TRUE, CREATE_SUSPENDED);
  CloseHandle(write_end.h);
  write_end.h = nullptr;
  if (!started) return std::unexpected(started.error());
  Handle process(started->info.hProcess);
  Handle thread(started->info.hThread);
  const bool in_job = job.h && AssignProcessToJobObject(job.h, process.h);
  ResumeThread(thread.h);
  const auto end_child = [&] {
    if (in_job) TerminateJobObject(job.h, 1);
    TerminateProcess(process.h, 1);
  };

  std::string output;
  std::string failure;
  {
    std::stop_callback on_stop(limits.stop, end_child);
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    char buf[4096];
    for (;;) {
      if (limits.stop.stop_requested()) {
        failure = run_stopped;
        break;
      }
      OVERLAPPED overlapped{};
      overlapped.hEvent = event.h;
      ResetEvent(event.h);
      // One byte beyond the cap is enough to know that it was passed.
      const DWORD room = static_cast<DWORD>(std::min(sizeof buf, limits.output_cap + 1 - output.size()));
      DWORD n = 0;
      if (!ReadFile(read_end.h, buf, room, nullptr, &overlapped)) {
        const DWORD error = GetLastError();
        if (error == ERROR_BROKEN_PIPE) break;
        if (error != ERROR_IO_PENDING) {
          failure = "read: " + system_error_text(error);
          break;
        }
        bool in_time = true;
        while (in_time && WaitForSingleObject(event.h, wait_ms(left_until(deadline))) == WAIT_TIMEOUT) {
          in_time = left_until(deadline).count() > 0;
        }
        if (!in_time) {
          CancelIoEx(read_end.h, &overlapped);
          GetOverlappedResult(read_end.h, &overlapped, &n, TRUE);
          failure = time_limit_exceeded(limits.time_limit);
          break;
        }
      }
      if (!GetOverlappedResult(read_end.h, &overlapped, &n, FALSE)) {
        const DWORD error = GetLastError();
        if (error == ERROR_BROKEN_PIPE) break;
        failure = "read: " + system_error_text(error);
        break;
      }
      output.append(buf, n);
      if (output.size() > limits.output_cap) {
        failure = output_cap_exceeded(limits.output_cap);
        break;
      }
    }
  }
  if (failure.empty() && limits.stop.stop_requested()) failure = run_stopped;
  if (failure.empty()) {
    // The output has ended; a child that lives on without it still has the time limit.
    if (WaitForSingleObject(process.h, static_cast<DWORD>(left_until(deadline).count())) == WAIT_OBJECT_0) {
      DWORD code = 0;
      GetExitCodeProcess(process.h, &code);
      if (code != 0) return std::unexpected(run_failure("exit status " + std::to_string(code), output));
      return output;
    }
    failure = time_limit_exceeded(limits.time_limit);
  }
  end_child();
  WaitForSingleObject(process.h, 1000);
  return std::unexpected(run_failure(failure, output));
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
  if (n == 0) return std::unexpected(Error("GetModuleFileName: " + system_error_text(GetLastError())));
  path.resize(n);
  return narrow(path);
}

}  // namespace trellivo
