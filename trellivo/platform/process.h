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

// Starts a program without waiting for it; it inherits this process's standard streams.
std::expected<void, Error> start_detached(const std::string& program,
                                          const std::vector<std::string>& args = {});

// The path of the running program's own executable.
std::expected<std::string, Error> executable_path();

}  // namespace trellivo
