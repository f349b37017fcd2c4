#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "trellivo/platform/process.h"
#include "trellivo/platform/process_failure.h"

extern char** environ;

namespace trellivo {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<char*> make_argv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

Error start_error(const std::string& program, int err) {
  return Error("fork/exec " + program + ": " + std::strerror(err));
}

// A child gets no blocked signal and default handling for every signal: the signal thread's
// mask and any ignored signal would otherwise survive exec, and a shell, a browser or a hung
// probe would then ignore the requests to end.
// What a child gets of this process's files: its standard streams and nothing else. Descriptors
// other code opened without close-on-exec (a library's sockets, say the front end's listener)
// would otherwise live on in every probe run, and in a probe that hangs, after this process.
class Child_files {
 public:
  // output_fd: where both of the child's output streams go; -1 leaves them as they are.
  explicit Child_files(int output_fd = -1) {
    posix_spawn_file_actions_init(&actions_);
    if (output_fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions_, output_fd, STDOUT_FILENO);
      posix_spawn_file_actions_adddup2(&actions_, output_fd, STDERR_FILENO);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
  }
  ~Child_files() { posix_spawn_file_actions_destroy(&actions_); }
  Child_files(const Child_files&) = delete;
  Child_files& operator=(const Child_files&) = delete;
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class Clean_start {
 public:
  explicit Clean_start(bool own_group) {
    posix_spawnattr_init(&attr_);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr_, &none);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigdefault(&attr_, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // A group of its own, so that ending the run also ends what the child started.
    if (own_group) {
      flags |= POSIX_SPAWN_SETPGROUP;
      posix_spawnattr_setpgroup(&attr_, 0);
    }
    posix_spawnattr_setflags(&attr_, flags);
  }
  ~Clean_start() { posix_spawnattr_destroy(&attr_); }
  Clean_start(const Clean_start&) = delete;
  Clean_start& operator=(const Clean_start&) = delete;
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

std::expected<void, Error> status_result(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return std::unexpected(Error("exit status " + std::to_string(WEXITSTATUS(status))));
  }
  if (WIFSIGNALED(status)) {
    return std::unexpected(Error(std::string("signal: ") + strsignal(WTERMSIG(status))));
  }
  return std::unexpected(Error("exit status unknown"));
}

std::expected<void, Error> wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(Error(std::string("wait: ") + std::strerror(errno)));
  }
  return status_result(status);
}

// The child's status once it has exited, or none at the deadline.
std::optional<int> wait_until(pid_t pid, Clock::time_point deadline) {
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    int status = 0;
    const pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) return status;
    if (got < 0 && errno != EINTR) return 0;  // already reaped: nothing left to wait for
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
  }
}

// Ends the child's whole group and reaps the child; one stuck in the kernel is reaped later on a
// thread of its own rather than holding the caller.
void end_group(pid_t pid) {
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  if (!wait_until(pid, Clock::now() + std::chrono::seconds(1))) {
    std::thread([pid] { wait_for(pid); }).detach();
  }
}

}  // namespace

std::expected<std::string, Error> run_capture(const std::string& program, const std::vector<std::string>& args,
                                              const Run_limits& limits) {
  const auto deadline = Clock::now() + limits.time_limit;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(Error(std::string("pipe: ") + std::strerror(errno)));
  // One pipe behind both streams: the output arrives interleaved as the child wrote it.
  const Child_files files(fds[1]);
  auto argv = make_argv(program, args);
  pid_t pid = 0;
  const Clean_start attr(true);
  const int rc = posix_spawn(&pid, program.c_str(), files.get(), attr.get(), argv.data(), environ);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return std::unexpected(start_error(program, rc));
  }

  std::string output;
  std::string failure;
  {
    // The group is only signalled, never reaped, from here: its id stays the child's meanwhile.
    std::stop_callback on_stop(limits.stop, [pid] { kill(-pid, SIGKILL); });
    char buf[4096];
    for (;;) {
      if (limits.stop.stop_requested()) {
        failure = run_stopped;
        break;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        failure = time_limit_exceeded(limits.time_limit);
        break;
      }
      pollfd ready{fds[0], POLLIN, 0};
      const int polled = poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 1000 * 60)));
      if (polled < 0 && errno != EINTR) {
        failure = std::string("poll: ") + std::strerror(errno);
        break;
      }
      if (polled <= 0) continue;
      // One byte beyond the cap is enough to know that it was passed.
      const std::size_t room = limits.output_cap + 1 - output.size();
      const ssize_t n = read(fds[0], buf, std::min(sizeof buf, room));
      if (n > 0) {
        output.append(buf, static_cast<std::size_t>(n));
        if (output.size() > limits.output_cap) {
          failure = output_cap_exceeded(limits.output_cap);
          break;
        }
      } else if (n == 0) {
        break;
      } else if (errno != EINTR && errno != EAGAIN) {
        failure = std::string("read: ") + std::strerror(errno);
        break;
      }
    }
  }
  close(fds[0]);
  if (failure.empty() && limits.stop.stop_requested()) failure = run_stopped;
  if (failure.empty()) {
    // The output has ended; a child that lives on without it still has the time limit.
    if (const auto status = wait_until(pid, deadline)) {
      if (auto result = status_result(*status); !result) return std::unexpected(run_failure(result.error().text, output));
      return output;
    }
    failure = time_limit_exceeded(limits.time_limit);
  }
  end_group(pid);
  return std::unexpected(run_failure(failure, output));
}

// A bare name is searched on PATH (the browser launchers).
std::expected<void, Error> run_and_wait(const std::string& program, const std::vector<std::string>& args) {
  auto argv = make_argv(program, args);
  pid_t pid = 0;
  const Clean_start attr(false);
  const Child_files files;
  const int rc = posix_spawnp(&pid, program.c_str(), files.get(), attr.get(), argv.data(), environ);
  if (rc != 0) return std::unexpected(start_error(program, rc));
  return wait_for(pid);
}

std::expected<void, Error> start_detached(const std::string& program, const std::vector<std::string>& args,
                                          const std::vector<Env_var>& extra_env) {
  auto argv = make_argv(program, args);
  // A copy of the environment for the child: changing this process's own is not thread-safe.
  std::vector<std::string> added;
  for (const auto& var : extra_env) added.push_back(var.name + "=" + var.value);
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const bool replaced = std::any_of(extra_env.begin(), extra_env.end(), [&](const Env_var& var) {
      return entry.size() > var.name.size() && entry.starts_with(var.name) && entry[var.name.size()] == '=';
    });
    if (!replaced) envp.push_back(*e);
  }
  for (auto& a : added) envp.push_back(a.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const Clean_start attr(false);
  const Child_files files;
  const int rc = posix_spawn(&pid, program.c_str(), files.get(), attr.get(), argv.data(), envp.data());
  if (rc != 0) return std::unexpected(start_error(program, rc));
  return {};
}

std::expected<std::string, Error> executable_path() {
  std::string path(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  if (n < 0) return std::unexpected(Error(std::string("readlink /proc/self/exe: ") + std::strerror(errno)));
  path.resize(static_cast<std::size_t>(n));
  return path;
}

}  // namespace trellivo
