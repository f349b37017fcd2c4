/*
 * Implements the file operations with Win32 calls on wide paths from widen. Win_file owns a
 * handle, closed in its destructor, and appends by seeking to the end before each write. Win_files
 * opens handles, reads whole files, lists a folder and renames with write-through, which stands in
 * for the folder sync that does nothing here. Every file is opened with full sharing, so other
 * handles may read, write, rename or delete it while it is open; system_files hands out one shared
 * instance.
 */
#include <windows.h>

#include <algorithm>

#include "base/wide_text.h"
#include "trellivo/tracking/durable_files.h"

namespace trellivo {

namespace {

// The per-user application-data folder already keeps other users out: plain files will do.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// GetLastError must be read before any other Win32 call, which is why read builds its Error before
// CloseHandle.
Error last_error(const std::string& what) { return Error(what + ": system error " + std::to_string(::GetLastError())); }

class Win_file final : public Open_file {
 public:
  Win_file(HANDLE handle, bool append) : handle_(handle), append_(append) {}
  ~Win_file() override { ::CloseHandle(handle_); }

  std::expected<std::uint64_t, Error> size() override {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle_, &size)) return std::unexpected(last_error("size"));
    return static_cast<std::uint64_t>(size.QuadPart);
  }

  std::expected<void, Error> write(std::span<const std::uint8_t> bytes) override {
    // The handle is not in append mode, so each write first moves to the current end; a file from
    // create_new writes where the last write left off.
    if (append_ && !::SetFilePointerEx(handle_, LARGE_INTEGER{}, nullptr, FILE_END)) {
      return std::unexpected(last_error("seek"));
    }
    while (!bytes.empty()) {
      DWORD written = 0;
      // WriteFile takes a DWORD length, so at most 1 GiB (2^30 bytes) goes per call; e.g. 3 GiB
      // takes three calls, and written advances the span by what each call took.
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
      if (!::WriteFile(handle_, bytes.data(), chunk, &written, nullptr)) return std::unexpected(last_error("write"));
      bytes = bytes.subspan(written);
    }
    return {};
  }

  std::expected<void, Error> sync() override {
    if (!::FlushFileBuffers(handle_)) return std::unexpected(last_error("flush"));
    return {};
  }

  std::expected<void, Error> truncate(std::uint64_t size) override {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size);
    // A seek to the new length followed by SetEndOfFile cuts or extends the file there; the file
    // pointer stays at that length.
    if (!::SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle_)) {
      return std::unexpected(last_error("truncate"));
    }
    return {};
  }

 private:
  HANDLE handle_;
  bool append_;
};

class Win_files final : public Durable_files {
 public:
  std::expected<std::vector<std::uint8_t>, Read_failure> read(const std::string& path) override {
    const HANDLE handle = ::CreateFileW(widen(path).c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::unexpected(Read_failure{false, last_error("open")});
    // Sized from the file's length up front, and read straight into place.
    LARGE_INTEGER size{};
    // If the size cannot be read, the buffer starts empty and the content arrives through beyond.
    std::vector<std::uint8_t> content(::GetFileSizeEx(handle, &size) ? static_cast<std::size_t>(size.QuadPart) : 0);
    std::size_t filled = 0;
    std::uint8_t beyond[65536];  // only when the file grew after its length was taken
    for (;;) {
      const bool full = filled == content.size();
      DWORD n = 0;
      // Reads are capped at 1 GiB for the DWORD count; once the sized buffer is full, reads go to
      // beyond until ReadFile reports 0 bytes at the end of the file.
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - filled, 1u << 30));
      if (!::ReadFile(handle, full ? beyond : content.data() + filled, static_cast<DWORD>(full ? sizeof beyond : chunk),
                      &n, nullptr)) {
        const Error error = last_error("read");
        ::CloseHandle(handle);
        return std::unexpected(Read_failure{true, error});
      }
      if (n == 0) break;
      if (full) content.insert(content.end(), beyond, beyond + n);
      filled += n;
    }
    content.resize(filled);
    ::CloseHandle(handle);
    return content;
  }

  std::expected<Opened_for_append, Error> open_append(const std::string& path) override {
    const HANDLE handle = ::CreateFileW(widen(path).c_str(), GENERIC_WRITE, share_all, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_error("open"));
    // After OPEN_ALWAYS succeeds, GetLastError is ERROR_ALREADY_EXISTS when the file was already
    // there, which decides created.
    const bool created = ::GetLastError() != ERROR_ALREADY_EXISTS;
    return Opened_for_append{std::make_unique<Win_file>(handle, true), created};
  }

  std::expected<std::unique_ptr<Open_file>, Error> create_new(const std::string& path) override {
    const HANDLE handle = ::CreateFileW(widen(path).c_str(), GENERIC_WRITE, share_all, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD code = ::GetLastError();
      // CREATE_NEW on an existing name gives null, as the interface asks; both codes are accepted.
      if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return nullptr;
      return std::unexpected(last_error("create " + path));
    }
    return std::make_unique<Win_file>(handle, false);
  }

  // Written through: the call returns once the rename is on the disk.
  std::expected<void, Error> replace(const std::string& from, const std::string& to) override {
    // MOVEFILE_REPLACE_EXISTING lets from overwrite to.
    if (!::MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return std::unexpected(last_error("move " + from + " " + to));
    }
    return {};
  }

  // Folder entries cannot be flushed on their own here; the write-through rename covers them.
  std::expected<void, Error> sync_folder(const std::string&) override { return {}; }

  std::expected<void, Error> remove(const std::string& path) override {
    if (!::DeleteFileW(widen(path).c_str())) return std::unexpected(last_error("delete " + path));
    return {};
  }

  std::expected<std::vector<std::string>, Error> list(const std::string& folder) override {
    WIN32_FIND_DATAW found{};
    std::wstring pattern = widen(folder);
    // A separator is added unless one is there, then "*", e.g. C:\data becomes C:\data\*.
    if (!pattern.empty() && pattern.back() != L'/' && pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';
    const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
      // A search that finds nothing gives an empty list, not an error.
      if (::GetLastError() == ERROR_FILE_NOT_FOUND) return std::vector<std::string>{};
      return std::unexpected(last_error("list " + folder));
    }
    std::vector<std::string> names;
    do {
      // Directories, including "." and "..", are left out by their attribute; every other entry is
      // listed.
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(narrow(found.cFileName));
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return names;
  }
};

}  // namespace

Durable_files& system_files() {
  // Built on first use and shared by every caller.
  static Win_files files;
  return files;
}

}  // namespace trellivo
