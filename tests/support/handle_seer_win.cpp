// Test helper: exits with status 7 when the handle value argv[1] is open in this process on a file
// whose path contains argv[2], and with status 0 otherwise.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const auto handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::strtoull(argv[1], nullptr, 10)));
  const std::string marker = argv[2];
  char path[MAX_PATH * 4] = {};
  const DWORD n = GetFinalPathNameByHandleA(handle, path, sizeof path, FILE_NAME_NORMALIZED);
  if (n == 0 || n >= sizeof path) return 0;
  return std::string(path, n).find(marker) != std::string::npos ? 7 : 0;
}
