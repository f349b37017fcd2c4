#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "trellivo/platform/process.h"

extern char** environ;

namespace trellivo {
namespace {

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

std::expected<void, Error> wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(Error(std::string("wait: ") + std::strerror(errno)));
  }
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return std::unexpected(Error("exit status " + std::to_string(WEXITSTATUS(status))));
  }
  if (WIFSIGNALED(status)) {
    return std::unexpected(Error(std::string("signal: ") + strsignal(WTERMSIG(status))));
  }
  return std::unexpected(Error("exit status unknown"));
}

}  // namespace

std::expected<std::string, Error> run_capture(const std::string& program,
                                              const std::vector<std::string>& args) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(Error(std::string("pipe: ") + std::strerror(errno)));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // One pipe behind both streams: the output arrives interleaved as the child wrote it.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  auto argv = make_argv(program, args);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return std::unexpected(start_error(program, rc));
  }
  std::string output;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) {
      output.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  if (auto waited = wait_for(pid); !waited) return std::unexpected(waited.error());
  return output;
}

// A bare name is searched on PATH (the browser launchers).
std::expected<void, Error> run_and_wait(const std::string& program, const std::vector<std::string>& args) {
  auto argv = make_argv(program, args);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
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
  // The exit signals are blocked in this process (a thread waits for them); the child starts
  // with none blocked, as a program started from a shell would.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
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
