/*
 * Windows forms of the script file helpers: the temporary folder from GetTempPathW, and writing
 * and deleting files named by UTF-8 paths through their wide forms.
 */
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "base/wide_text.h"
#include "trellivo/notify/script_file.h"

namespace trellivo {
namespace {

Error system_error(const std::string& what) { return Error(what + ": " + std::strerror(errno)); }

}  // namespace

std::string temp_folder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  // GetTempPathW returns the length without the terminator, or the size it would need when the
  // path does not fit, so 0 or any value over MAX_PATH falls back to the current folder.
  return n == 0 || n > MAX_PATH ? std::string(".\\") : narrow(std::wstring_view(buffer, n));
}

std::expected<void, Error> write_private_file(const std::string& path, const std::string& bytes) {
  // Not inheritable: PowerShell and the probe must not hold the file open.
  const int fd = _wopen(widen(path).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                        _S_IREAD | _S_IWRITE);
  if (fd < 0) return std::unexpected(system_error("open " + path));
  // _O_BINARY keeps the bytes exactly as given, with no newline translation; after a short write
  // the loop goes on from done.
  for (std::size_t done = 0; done < bytes.size();) {
    const int n = _write(fd, bytes.data() + done, static_cast<unsigned>(bytes.size() - done));
    if (n < 0) {
      auto error = system_error("write " + path);
      _close(fd);
      return std::unexpected(error);
    }
    done += static_cast<std::size_t>(n);
  }
  if (_close(fd) != 0) return std::unexpected(system_error("close " + path));
  return {};
}

// DeleteFileW removes files only, and its result is ignored.
void remove_file_only(const std::string& path) { DeleteFileW(widen(path).c_str()); }

}  // namespace trellivo
