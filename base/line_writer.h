#pragma once
// A line writer stamps each line with the local date and time and writes it whole under its lock.
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/log_values.h"

namespace trellivo {

class Line_writer {
 public:
  using Sink = std::function<void(std::string_view)>;
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  explicit Line_writer(std::FILE* out);
  Line_writer(Sink sink, Clock clock);

  // Writes stamp + text, adding a line feed unless the text ends with one.
  void write_line(std::string_view text);
  // Writes a line another writer has stamped already (a filter in front of this one).
  void write_stamped(std::string_view line);

  template <class... V>
  void Println(const V&... values) {
    write_line(join_spaced(values...) + '\n');
  }
  template <class... V>
  [[noreturn]] void Fatal(const V&... values) {
    write_line(join_message(values...));
    exit_fatal();
  }
  template <class... V>
  [[noreturn]] void Fatalf(std::string_view format, const V&... values) {
    write_line(format_message(format, values...));
    exit_fatal();
  }

 private:
  [[noreturn]] static void exit_fatal();

  std::mutex mutex_;
  Sink sink_;
  Clock clock_;
};

// "2006/01/02 15:04:05 " in local time.
std::string format_stamp(std::chrono::system_clock::time_point when);

}  // namespace trellivo
