#include "linux_desktop_base.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "recently_used.h"

namespace focus_probe {
namespace {

// A recently-used list is a few hundred kilobytes; anything far larger is not one.
constexpr std::size_t max_recent_list_bytes = 64 << 20;

// Maps the list instead of copying it: it is read once, front to back.
class Mapped_file {
public:
  explicit Mapped_file(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat status {};
    if (fstat(fd, &status) == 0 && status.st_size > 0 &&
        static_cast<std::uint64_t>(status.st_size) <= max_recent_list_bytes) {
      void* data = mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (data != MAP_FAILED) text_ = {static_cast<const char*>(data), static_cast<std::size_t>(status.st_size)};
    }
    close(fd);
  }
  ~Mapped_file() {
    if (!text_.empty()) munmap(const_cast<char*>(text_.data()), text_.size());
  }
  Mapped_file(const Mapped_file&) = delete;
  Mapped_file& operator=(const Mapped_file&) = delete;

  std::string_view text() const { return text_; }

private:
  std::string_view text_;
};

std::optional<std::string> recently_used_list_path() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home != nullptr && data_home[0] == '/') return std::string(data_home) + "/recently-used.xbel";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return std::nullopt;
  return std::string(home) + "/.local/share/recently-used.xbel";
}

}  // namespace

std::optional<std::string> executable_path(std::uint64_t pid) {
  if (pid == 0) return std::nullopt;
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string path(4096, '\0');
  const ssize_t length = readlink(link.c_str(), path.data(), path.size());
  if (length <= 0) return std::nullopt;
  path.resize(static_cast<std::size_t>(length));
  return path;
}

std::optional<std::string> Linux_desktop_base::executable_name(std::uint64_t pid) {
  auto path = executable_path(pid);
  if (!path) return std::nullopt;
  return path->substr(path->rfind('/') + 1);
}

std::optional<std::string> Linux_desktop_base::find_recent_doc(std::string_view doc) {
  const auto list_path = recently_used_list_path();
  if (!list_path) return std::nullopt;
  const Mapped_file list(*list_path);
  return find_recently_used(list.text(), doc);
}

}  // namespace focus_probe
