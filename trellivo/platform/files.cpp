#include "trellivo/platform/files.h"

#include <cerrno>
#include <cstring>

namespace trellivo {

std::expected<std::string, Error> read_whole_file(const std::string& path) {
  std::FILE* f = open_file(path, "rb");
  if (!f) return std::unexpected(Error("open " + path + ": " + std::strerror(errno)));
  std::string content;
  char buf[65536];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) content.append(buf, n);
  const bool failed = std::ferror(f);
  const int err = errno;
  std::fclose(f);
  if (failed) return std::unexpected(Error("read " + path + ": " + std::strerror(err)));
  return content;
}

}  // namespace trellivo
