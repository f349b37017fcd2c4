/*
 * Implements the file operations with POSIX calls. Posix_file owns one descriptor, closed in its
 * destructor, and turns each operation into one system call or a retry loop around one.
 * Posix_files opens descriptors, reads whole files, lists and syncs folders. Files it creates get
 * owner read and write permission only, and system_files hands out one shared instance.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "trellivo/tracking/durable_files.h"

namespace trellivo {

namespace {

// Read and write for the owner, nothing for group or others (mode 0600); the umask can only narrow
// it.
constexpr mode_t owner_only = S_IRUSR | S_IWUSR;

// errno is read when the Error is built, so callers build it before any other call, such as close,
// that may change errno.
Error errno_error() { return Error(std::strerror(errno)); }
Error errno_error(const std::string& what) { return Error(what + ": " + std::strerror(errno)); }

class Posix_file final : public Open_file {
 public:
  explicit Posix_file(int fd) : fd_(fd) {}
  ~Posix_file() override { ::close(fd_); }

  std::expected<std::uint64_t, Error> size() override {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return std::unexpected(errno_error("fstat"));
    return static_cast<std::uint64_t>(info.st_size);
  }

  std::expected<void, Error> write(std::span<const std::uint8_t> bytes) override {
    while (!bytes.empty()) {
      // write may take fewer bytes than asked; the loop advances past what was written and retries
      // a call interrupted by a signal.
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(errno_error("write"));
      }
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
  }

  std::expected<void, Error> sync() override {
    if (::fsync(fd_) != 0) return std::unexpected(errno_error("fsync"));
    return {};
  }

  std::expected<void, Error> truncate(std::uint64_t size) override {
    // Sets the length; a larger size extends the file with zero bytes.
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return std::unexpected(errno_error("truncate"));
    return {};
  }

 private:
  int fd_;
};

class Posix_files final : public Durable_files {
 public:
  std::expected<std::vector<std::uint8_t>, Read_failure> read(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(Read_failure{false, errno_error()});
    // Sized from the file's length up front, and read straight into place.
    struct stat info {};
    std::vector<std::uint8_t> content(
        ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) : 0);
    std::size_t filled = 0;
    std::uint8_t beyond[65536];  // only when the file grew after its length was taken
    for (;;) {
      const bool full = filled == content.size();
      // E.g. a 100-byte file that grows to 150 while read: the first read fills the 100 bytes, the
      // next goes to beyond and appends 50, and a read of 0 ends the loop; a file that shrank ends
      // early and the resize drops the unfilled tail.
      const ssize_t n =
          full ? ::read(fd, beyond, sizeof beyond) : ::read(fd, content.data() + filled, content.size() - filled);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        // The error is taken before close, which can change errno.
        const Error error = errno_error();
        ::close(fd);
        return std::unexpected(Read_failure{true, error});
      }
      if (full) content.insert(content.end(), beyond, beyond + n);
      filled += static_cast<std::size_t>(n);
    }
    content.resize(filled);
    ::close(fd);
    return content;
  }

  std::expected<Opened_for_append, Error> open_append(const std::string& path) override {
    for (;;) {
      // Exclusive creation first, so created is true only for a file this call made; an existing
      // file is opened as it is, and one that vanishes between the two opens (ENOENT) sends the
      // loop round again.
      int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, owner_only);
      if (fd >= 0) return Opened_for_append{std::make_unique<Posix_file>(fd), true};
      if (errno != EEXIST) return std::unexpected(errno_error());
      fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      if (fd >= 0) return Opened_for_append{std::make_unique<Posix_file>(fd), false};
      if (errno != ENOENT) return std::unexpected(errno_error());
    }
  }

  std::expected<std::unique_ptr<Open_file>, Error> create_new(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, owner_only);
    if (fd < 0) {
      // A taken name is not an error: the caller gets null and picks another course.
      if (errno == EEXIST) return nullptr;
      return std::unexpected(errno_error("create " + path));
    }
    return std::make_unique<Posix_file>(fd);
  }

  std::expected<void, Error> replace(const std::string& from, const std::string& to) override {
    // rename replaces to in one step, so a reader sees either the old file or the new one.
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(errno_error("rename " + from + " " + to));
    return {};
  }

  std::expected<void, Error> sync_folder(const std::string& folder) override {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_error("open " + folder));
    // fsync on the folder's descriptor makes its entries durable; errno is turned into an Error
    // before close can change it.
    const bool synced = ::fsync(fd) == 0;
    const Error error = errno_error("fsync " + folder);
    ::close(fd);
    if (!synced) return std::unexpected(error);
    return {};
  }

  std::expected<void, Error> remove(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return std::unexpected(errno_error("unlink " + path));
    return {};
  }

  std::expected<std::vector<std::string>, Error> list(const std::string& folder) override {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return std::unexpected(errno_error("opendir " + folder));
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
      struct stat info {};
      const std::string name = entry->d_name;
      // AT_SYMLINK_NOFOLLOW keeps links out; ".", "..", subfolders and entries whose status cannot
      // be read are skipped too.
      if (::fstatat(::dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
        names.push_back(name);
      }
    }
    ::closedir(dir);
    return names;
  }
};

}  // namespace

Durable_files& system_files() {
  // Built on first use; C++ runs that construction once even with concurrent first callers, and
  // every caller shares the one object.
  static Posix_files files;
  return files;
}

}  // namespace trellivo
