#include <windows.h>

#include "base/windows_text.h"
#include "install/run_key.h"

namespace trellivo::install {

namespace {

constexpr const wchar_t* run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

Error registry_error(const char* what, LSTATUS status) {
  return Error(std::string(what) + " HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run: " +
               system_error_text(static_cast<unsigned long>(status)));
}

}  // namespace

std::expected<void, Error> set_run_entry(std::wstring_view name, std::wstring_view command) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, run_key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                                   nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return std::unexpected(registry_error("Could not open", status));
  const std::wstring value_name(name);
  const std::wstring data(command);
  status = RegSetValueExW(key, value_name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                          static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return std::unexpected(registry_error("Could not write to", status));
  return {};
}

std::expected<void, Error> remove_run_entry(std::wstring_view name) {
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, run_key, 0, KEY_SET_VALUE, &key);
  if (status == ERROR_FILE_NOT_FOUND) return {};
  if (status != ERROR_SUCCESS) return std::unexpected(registry_error("Could not open", status));
  const std::wstring value_name(name);
  status = RegDeleteValueW(key, value_name.c_str());
  RegCloseKey(key);
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
    return std::unexpected(registry_error("Could not remove a value from", status));
  return {};
}

}  // namespace trellivo::install
