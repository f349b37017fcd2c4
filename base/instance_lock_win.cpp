#include <windows.h>

#include "base/instance_lock.h"
#include "base/wide_text.h"

namespace trellivo {

namespace {

constexpr const char* lock_name = "instance.lock";

class Exclusive_open final : public Folder_lock {
 public:
  explicit Exclusive_open(HANDLE handle) : handle_(handle) {}
  ~Exclusive_open() override { ::CloseHandle(handle_); }

 private:
  HANDLE handle_;
};

}  // namespace

// The file opened with no sharing: no other process can open it while this handle lives, and
// the handle is not inheritable.
std::expected<std::unique_ptr<Folder_lock>, Error> try_lock_folder(const std::string& folder) {
  const std::string path = folder + lock_name;
  const HANDLE handle = ::CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) return std::make_unique<Exclusive_open>(handle);
  const DWORD code = ::GetLastError();
  if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) return nullptr;
  return std::unexpected(Error("open " + path + ": system error " + std::to_string(code)));
}

}  // namespace trellivo
