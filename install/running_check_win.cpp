// The Windows package's check before it changes any file: while Trellivo runs from the per-user
// installation folder, the installation (or removal) stops with a message and changes nothing.
// The program cannot be asked to save and quit, and ending it would lose the activity in
// progress, so the user is asked to quit it from its menu instead. A custom action in a DLL, so
// that the message goes through the installer: a dialog with a user interface, the installer's
// log without one.
#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <string>

#include "base/instance_lock.h"
#include "base/wide_text.h"

namespace {

constexpr const wchar_t* running_text =
    L"Trellivo is running. Quit it from its menu in the notification area, then start the installation again.";

bool trellivo_running() {
  wchar_t appdata[32768];
  const DWORD length = GetEnvironmentVariableW(L"APPDATA", appdata, 32768);
  if (length == 0 || length >= 32768) return false;  // no installation folder, so nothing runs from it
  const std::wstring data = std::wstring(appdata, length) + L"\\Quorrel\\Trellivo\\data\\";
  if (GetFileAttributesW(data.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  const auto lock = trellivo::try_lock_folder(trellivo::narrow(data));
  // A lock that cannot even be tried is no sign of a running copy.
  return lock && !*lock;
}

}  // namespace

extern "C" __declspec(dllexport) UINT __stdcall RefuseWhileRunning(MSIHANDLE install) {
  if (!trellivo_running()) return ERROR_SUCCESS;
  const MSIHANDLE record = MsiCreateRecord(1);
  MsiRecordSetStringW(record, 0, running_text);
  MsiProcessMessage(install, static_cast<INSTALLMESSAGE>(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONWARNING), record);
  MsiCloseHandle(record);
  return ERROR_INSTALL_FAILURE;
}
