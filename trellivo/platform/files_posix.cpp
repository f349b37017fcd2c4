/*
 * POSIX versions of the file helpers: opening by narrow path, sizing an open stream only when
 * fstat calls it a regular file, and testing whether a path names a folder.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "trellivo/platform/files.h"

namespace trellivo {

std::FILE* open_file(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

std::expected<std::uint64_t, Error> regular_file_size(std::FILE* file) {
  struct stat info {};
  if (::fstat(::fileno(file), &info) != 0) return std::unexpected(Error(std::strerror(errno)));
  // A directory gets the EISDIR message; sockets, pipes and devices get a fixed text.
  if (S_ISDIR(info.st_mode)) return std::unexpected(Error(std::strerror(EISDIR)));
  if (!S_ISREG(info.st_mode)) return std::unexpected(Error("not a regular file"));
  return static_cast<std::uint64_t>(info.st_size);
}

bool is_folder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace trellivo
