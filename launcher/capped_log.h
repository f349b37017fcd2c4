#pragma once
// The launcher's log file: what the program writes is appended to one file; when a write would
// take it past the cap, the file becomes "<name>.1" (replacing the older one) and a fresh file
// starts, so the log never takes more than about twice the cap.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "base/error.h"

namespace trellivo::launcher {

class Capped_log {
 public:
  Capped_log(std::filesystem::path file, std::uintmax_t cap);

  // Appends and flushes. On an error the bytes are lost and the next write tries again; the
  // caller goes on reading, so that the program never waits on a full pipe.
  std::expected<void, Error> write(std::string_view bytes);

 private:
  std::expected<void, Error> open(std::ios::openmode mode);
  std::expected<void, Error> rotate();

  std::filesystem::path file_;
  std::uintmax_t cap_;
  std::ofstream out_;
  std::uintmax_t size_ = 0;
};

}  // namespace trellivo::launcher
