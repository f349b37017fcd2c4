#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/instance_lock.h"

namespace trellivo {

namespace {

constexpr const char* lock_name = "instance.lock";

class Flock final : public Folder_lock {
 public:
  explicit Flock(int fd) : fd_(fd) {}
  ~Flock() override { ::close(fd_); }

 private:
  int fd_;
};

}  // namespace

// flock, not fcntl: its lock belongs to the open file, so a second open in the same process
// conflicts too, and closing any other descriptor of the file does not drop it.
std::expected<std::unique_ptr<Folder_lock>, Error> try_lock_folder(const std::string& folder) {
  const std::string path = folder + lock_name;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(Error("open " + path + ": " + std::strerror(errno)));
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return nullptr;
    return std::unexpected(Error("lock " + path + ": " + std::strerror(error)));
  }
  return std::make_unique<Flock>(fd);
}

}  // namespace trellivo
