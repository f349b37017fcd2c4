#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "trellivo/tracking/private_file.h"

namespace trellivo {

namespace {

constexpr mode_t owner_only = S_IRUSR | S_IWUSR;

std::FILE* open_with(const std::string& path, int flags, const char* mode) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, owner_only);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, mode);
  if (!file) {
    const int err = errno;
    ::close(fd);
    errno = err;
  }
  return file;
}

Error system_error(const std::string& what) { return Error(what + ": " + std::strerror(errno)); }

}  // namespace

std::FILE* open_private_append(const std::string& path) {
  return open_with(path, O_WRONLY | O_CREAT | O_APPEND, "ab");
}

std::FILE* open_private_truncate(const std::string& path) {
  return open_with(path, O_WRONLY | O_CREAT | O_TRUNC, "wb");
}

std::expected<void, Error> flush_to_disk(std::FILE* file) {
  if (std::fflush(file) != 0) return std::unexpected(system_error("flush"));
  if (::fsync(::fileno(file)) != 0) return std::unexpected(system_error("fsync"));
  return {};
}

std::expected<void, Error> replace_file(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(system_error("rename " + from + " " + to));
  return {};
}

std::expected<void, Error> move_file(const std::string& from, const std::string& to) {
  // link + unlink: unlike rename, never replaces an existing file.
  if (::link(from.c_str(), to.c_str()) != 0) return std::unexpected(system_error("link " + from + " " + to));
  if (::unlink(from.c_str()) != 0) return std::unexpected(system_error("unlink " + from));
  return {};
}

}  // namespace trellivo
