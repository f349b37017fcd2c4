#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>

#include "base/wide_text.h"
#include "trellivo/platform/files.h"

namespace trellivo {

// Wide names: the per-user folder may hold characters outside the ANSI code page.
std::FILE* open_file(const std::string& path, const char* mode) {
  return _wfopen(widen(path).c_str(), widen(mode).c_str());
}

std::expected<std::uint64_t, Error> regular_file_size(std::FILE* file) {
  struct _stat64 info {};
  if (::_fstat64(::_fileno(file), &info) != 0) return std::unexpected(Error(std::strerror(errno)));
  if ((info.st_mode & _S_IFMT) == _S_IFDIR) return std::unexpected(Error(std::strerror(EISDIR)));
  if ((info.st_mode & _S_IFMT) != _S_IFREG) return std::unexpected(Error("not a regular file"));
  return static_cast<std::uint64_t>(info.st_size);
}

bool is_folder(const std::string& path) {
  // The C runtime's stat fails on a trailing separator, which the folder values carry.
  std::string trimmed = path;
  while (trimmed.size() > 1 && (trimmed.back() == '\\' || trimmed.back() == '/') && trimmed[trimmed.size() - 2] != ':') {
    trimmed.pop_back();
  }
  struct _stat64 info {};
  return ::_wstat64(widen(trimmed).c_str(), &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFDIR;
}

}  // namespace trellivo
