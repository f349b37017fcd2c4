#include "base/line_writer.h"

#include <cstdlib>
#include <ctime>

namespace trellivo {

Line_writer::Line_writer(std::FILE* out)
    : sink_([out](std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), out);
        std::fflush(out);
      }),
      clock_([] { return std::chrono::system_clock::now(); }) {}

Line_writer::Line_writer(Sink sink, Clock clock) : sink_(std::move(sink)), clock_(std::move(clock)) {}

std::string format_stamp(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &t);
#else
  localtime_r(&t, &local);
#endif
  char buf[32];
  const auto n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(buf, n);
}

void Line_writer::write_line(std::string_view text) {
  write_stamped(format_stamp(clock_()) + std::string(text));
}

void Line_writer::write_stamped(std::string_view stamped) {
  std::string line(stamped);
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard lock(mutex_);
  sink_(line);
}

void Line_writer::exit_fatal() { std::_Exit(1); }

}  // namespace trellivo
