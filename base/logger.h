#pragma once
// The console logger: levelled lines on standard output, plus the standard line logger on
// standard error and bare lines for counters.
#include <string>
#include <string_view>

#include "base/line_writer.h"

namespace trellivo {

class Logger {
 public:
  explicit Logger(Line_writer& writer) : writer_(writer) {}

  template <class... V>
  void Debug(const V&... values) { emit(debug_template, values...); }
  template <class... V>
  void Info(const V&... values) { emit(info_template, values...); }
  template <class... V>
  void Error(const V&... values) { emit(error_template, values...); }
  template <class... V>
  void Alert(const V&... values) { emit(alert_template, values...); }
  template <class... V>
  [[noreturn]] void Fatal(const V&... values) {
    emit(fatal_template, values...);
    exit_fatal();
  }

  // The line writer itself, for plain stamped lines in print-line form.
  Line_writer& writer() { return writer_; }

  struct Template {
    std::string_view before;
    std::string_view after;
  };
  static constexpr Template debug_template{"\33[1m\33[3m\33[4m\33[7m[DEBUG]\33[0m ", ""};
  static constexpr Template info_template{"\33[1m\33[3m\33[4m\33[7m[INFO]\33[0m ", ""};
  static constexpr Template error_template{"\33[1m\33[3m\33[4m\33[7m\33[33m[ERROR] ", "\33[0m"};
  static constexpr Template alert_template{"\33[1m\33[3m\33[4m\33[7m\33[31m[ALERT] ", "\33[0m"};
  static constexpr Template fatal_template{"\33[1m\33[3m\33[4m\33[7m\33[31m[FATAL] ", "\33[0m"};

 private:
  template <class... V>
  void emit(Template t, const V&... values) {
    std::string line(t.before);
    line += join_message(values...);
    line += t.after;
    writer_.write_line(line);
  }
  [[noreturn]] static void exit_fatal();

  Line_writer& writer_;
};

// The process-wide `logger` on standard output.
Logger& logger();
Logger NewLogger(Line_writer& writer);

// The standard line logger on standard error.
Line_writer& std_logger();

// A bare line on standard output: print-line form, no stamp.
void bare_write(std::string_view text);
template <class... V>
void bare_println(const V&... values) {
  bare_write(join_spaced(values...) + '\n');
}

}  // namespace trellivo
