/*
 * Reads a variable through the wide-character API and returns it as UTF-8; an unset variable gives
 * "".
 */
#include <windows.h>

#include "base/wide_text.h"
#include "trellivo/platform/environment.h"

namespace trellivo {

std::string get_env(std::string_view name) {
  const std::wstring wname = widen(name);
  // The first call returns the size including the terminator, and the second returns the length
  // without it, which resize uses to drop the terminator.
  const DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return "";
  std::wstring value(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(got);
  return narrow(value);
}

}  // namespace trellivo
