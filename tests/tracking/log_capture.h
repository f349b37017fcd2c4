#pragma once
// Captures a Logger's lines as "LEVEL message", without stamp or styling.
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/logger.h"

namespace trellivo::testing {

class Log_capture {
 public:
  Log_capture()
      : writer_([this](std::string_view line) { record(line); },
                [] { return std::chrono::system_clock::time_point{}; }),
        logger_(writer_) {}

  Logger& logger() { return logger_; }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  void record(std::string_view line) {
    line.remove_prefix(std::min(line.size(), stamp_size));
    if (line.ends_with('\n')) line.remove_suffix(1);
    static constexpr std::pair<std::string_view, Logger::Template> levels[] = {
        {"DEBUG", Logger::debug_template}, {"INFO", Logger::info_template}, {"ERROR", Logger::error_template},
        {"ALERT", Logger::alert_template}, {"FATAL", Logger::fatal_template}};
    std::string entry(line);
    for (const auto& [name, t] : levels) {
      if (line.starts_with(t.before) && line.ends_with(t.after)) {
        line.remove_prefix(t.before.size());
        line.remove_suffix(t.after.size());
        entry = std::string(name) + " " + std::string(line);
        break;
      }
    }
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(entry));
  }

  static constexpr std::size_t stamp_size = std::string_view("2006/01/02 15:04:05 ").size();
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  Line_writer writer_;
  Logger logger_;
};

}  // namespace trellivo::testing
