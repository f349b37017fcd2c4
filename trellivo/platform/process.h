#pragma once
// Running other programs. Every child starts with no blocked signal and default handling of every
// signal, whatever the starting thread has set up for itself.
#include <chrono>
#include <cstddef>
#include <expected>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"

namespace trellivo {

// What one captured run may take. A child still running at the time limit, or writing more than
// the output cap, is ended together with the processes it started, and the run fails. The
// defaults suit the companion programs, whose one record is far below the cap and whose run takes
// a fraction of a second.
struct Run_limits {
  std::chrono::milliseconds time_limit = std::chrono::seconds(5);
  std::size_t output_cap = 64 * 1024;
  // A stop request ends the child at once and fails the run.
  std::stop_token stop;
};

// Runs a program, waits for it, and returns its standard output and standard error captured
// together as one byte sequence. A program that cannot start, that exits with a non-zero status
// ("exit status N") or that breaks a limit is an error; the error text ends with the first line of
// what the child wrote, so that its own reason is kept.
std::expected<std::string, Error> run_capture(const std::string& program, const std::vector<std::string>& args = {},
                                              const Run_limits& limits = {});

// Runs a program on this process's standard streams and waits for it to end: an error when it
// cannot start or exits non-zero. Nothing is captured, so children it leaves running (a browser)
// cannot hold the caller up.
std::expected<void, Error> run_and_wait(const std::string& program, const std::vector<std::string>& args = {});

// A variable set in a started program's environment, on top of this process's own.
struct Env_var {
  std::string name;
  std::string value;
};

// Starts a program without waiting for it; it inherits this process's standard streams and
// environment, with `extra_env` set on top.
std::expected<void, Error> start_detached(const std::string& program,
                                          const std::vector<std::string>& args = {},
                                          const std::vector<Env_var>& extra_env = {});

// The path of the running program's own executable.
std::expected<std::string, Error> executable_path();

}  // namespace trellivo
