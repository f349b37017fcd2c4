/*
 * Writes, finds and removes the toast script's file on POSIX systems through raw system calls, and
 * reports each failure with the call's name, the path and the strerror text.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "trellivo/notify/script_file.h"

namespace trellivo {
namespace {

// Reads errno when called, so it must run before any later call, such as close, that could change
// errno.
Error system_error(const std::string& what) { return Error(what + ": " + std::strerror(errno)); }

}  // namespace

std::string temp_folder() {
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, so "/tmp" is used.
  return dir && *dir ? dir : "/tmp";
}

std::expected<void, Error> write_private_file(const std::string& path, const std::string& bytes) {
  // O_NOFOLLOW makes open fail when the path itself is a symbolic link, and O_CLOEXEC keeps the
  // descriptor out of programs started later; the 0600 mode applies only when the file is created.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return std::unexpected(system_error("open " + path));
  // A file that existed before keeps its bits unless they are set here.
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
    auto error = system_error("chmod " + path);
    ::close(fd);
    return std::unexpected(error);
  }
  // write may take fewer bytes than asked, so the loop goes on from done; EINTR retries without
  // counting anything.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto error = system_error("write " + path);
      ::close(fd);
      return std::unexpected(error);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return std::unexpected(system_error("close " + path));
  return {};
}

void remove_file_only(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace trellivo
