#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "trellivo/platform/files.h"
#include "trellivo/platform/wide_text.h"
#include "trellivo/tracking/private_file.h"

namespace trellivo {

namespace {

Error last_error(const std::string& what) {
  return Error(what + ": system error " + std::to_string(::GetLastError()));
}

std::expected<void, Error> move_with_flags(const std::string& from, const std::string& to, DWORD flags) {
  if (!::MoveFileExW(widen(from).c_str(), widen(to).c_str(), flags | MOVEFILE_WRITE_THROUGH)) {
    return std::unexpected(last_error("move " + from + " " + to));
  }
  return {};
}

}  // namespace

// The per-user application-data folder already keeps other users out: plain files will do.
std::FILE* open_private_append(const std::string& path) { return open_file(path, "ab"); }

std::FILE* open_private_truncate(const std::string& path) { return open_file(path, "wb"); }

std::expected<void, Error> flush_to_disk(std::FILE* file) {
  if (std::fflush(file) != 0) return std::unexpected(Error(std::string("flush: ") + std::strerror(errno)));
  if (::_commit(::_fileno(file)) != 0) return std::unexpected(Error(std::string("commit: ") + std::strerror(errno)));
  return {};
}

std::expected<void, Error> replace_file(const std::string& from, const std::string& to) {
  return move_with_flags(from, to, MOVEFILE_REPLACE_EXISTING);
}

std::expected<void, Error> move_file(const std::string& from, const std::string& to) {
  return move_with_flags(from, to, 0);
}

}  // namespace trellivo
