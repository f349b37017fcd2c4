#pragma once
// Running other programs.
#include <expected>
#include <string>
#include <vector>

#include "trellivo/shell/error.h"

namespace trellivo {

// Runs a program, waits for it, and returns its standard output and standard error captured
// together as one byte sequence. A program that cannot start, or that exits with a non-zero
// status ("exit status N"), is an error.
std::expected<std::string, Error> run_capture(const std::string& program,
                                              const std::vector<std::string>& args = {});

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
