// trellivo-install: installs the programs, data and web files lying beside it into the
// per-user installation folder %APPDATA%\Quorrel\Trellivo and starts them at log-on through the
// per-user Run key. "--uninstall" reverses that and keeps the user's data; "--uninstall --purge"
// removes the data too.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/instance_lock.h"
#include "base/wide_text.h"
#include "base/windows_text.h"
#include "install/install_tree.h"
#include "install/run_key.h"

namespace {

namespace fs = std::filesystem;
using trellivo::Error;

constexpr const wchar_t* run_entry_name = L"Trellivo";

std::expected<std::wstring, Error> environment_value(const wchar_t* name) {
  std::wstring value(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) return std::unexpected(Error(trellivo::narrow(name) + " is not set"));
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.resize(length);
  }
}

std::expected<fs::path, Error> package_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::unexpected(Error(trellivo::system_error_text(GetLastError())));
    if (length < path.size()) {
      path.resize(length);
      return fs::path(path).parent_path();
    }
    path.resize(path.size() * 2);
  }
}

// A running copy holds the data folder's lock; its files must not change under it, and Windows
// would refuse to replace its program anyway.
std::expected<void, Error> check_not_running(const std::wstring& root) {
  const std::wstring data = root + L"\\data";
  if (GetFileAttributesW(data.c_str()) == INVALID_FILE_ATTRIBUTES) return {};
  const auto lock = trellivo::try_lock_folder(trellivo::narrow(data) + "\\");
  if (!lock) return std::unexpected(lock.error());
  if (!*lock) return std::unexpected(Error("Trellivo is running from " + trellivo::narrow(root) + ": quit it first"));
  return {};
}

int fail(std::string_view what, const Error& error) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(what.size()), what.data(), error.text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view usage = "usage: trellivo-install [--uninstall [--purge]]";
  const std::string_view first = argc > 1 ? argv[1] : "";
  const std::string_view second = argc > 2 ? argv[2] : "";
  const bool uninstall = first == "--uninstall";
  const bool purge = uninstall && second == "--purge";
  if (argc > 3 || (argc > 1 && !uninstall) || (argc > 2 && !purge)) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(usage.size()), usage.data());
    return 2;
  }

  // The folder the program itself resolves in normal mode.
  const auto appdata = environment_value(L"APPDATA");
  if (!appdata) return fail("Cannot find the installation folder", appdata.error());
  const std::wstring root = *appdata + L"\\Quorrel\\Trellivo";
  const std::string shown_root = trellivo::narrow(root);
  const auto package = package_folder();
  if (!package) return fail("Cannot find the package folder", package.error());
  if (auto idle = check_not_running(root); !idle)
    return fail(uninstall ? "Cannot uninstall Trellivo" : "Cannot install Trellivo", idle.error());

  if (uninstall) {
    // The entry goes first: it must never start a program that is no longer there.
    if (auto removed = trellivo::install::remove_run_entry(run_entry_name); !removed)
      return fail("Could not remove the start at log-on", removed.error());
    if (auto removed = trellivo::install::remove_package(*package, root, purge); !removed)
      return fail("Could not remove Trellivo", removed.error());
    std::printf(purge ? "Removed Trellivo and its data from %s\n"
                      : "Removed Trellivo from %s; the data folder keeps your data\n",
                shown_root.c_str());
    return 0;
  }
  // The entry is written last, once everything it starts is in place.
  if (auto copied = trellivo::install::copy_package(*package, root); !copied)
    return fail("Could not install Trellivo", copied.error());
  // Quoted whole: the folder may hold spaces, and a Windows path cannot hold a quote.
  const std::wstring command = L"\"" + root + L"\\bin\\trellivo.exe\"";
  if (auto written = trellivo::install::set_run_entry(run_entry_name, command); !written)
    return fail("Could not set the start at log-on", written.error());
  std::printf("Installed Trellivo in %s; it starts at log-on\n", shown_root.c_str());
  return 0;
}
