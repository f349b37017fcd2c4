#include "base/logger.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace trellivo {

Logger NewLogger(Line_writer& writer) { return Logger(writer); }

Logger& logger() {
  static Line_writer stdout_writer(stdout);
  static Logger instance = NewLogger(stdout_writer);
  return instance;
}

Line_writer& std_logger() {
  static Line_writer stderr_writer(stderr);
  return stderr_writer;
}

void bare_write(std::string_view text) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void Logger::exit_fatal() { std::_Exit(1); }

}  // namespace trellivo
