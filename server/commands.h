#pragma once
// The reference server's command line: serve, and manage what it stores.
#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include "base/logger.h"

namespace trellivo::server {

// Runs one command; returns the process exit status. `stop` ends `serve`.
int run_command(const std::vector<std::string>& args, Logger& log, std::ostream& out,
                const std::atomic<bool>& stop);

}  // namespace trellivo::server
