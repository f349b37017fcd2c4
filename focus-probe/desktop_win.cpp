// The Windows desktop: the foreground window, its process, and the shortcuts of the Recent folder.
#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <psapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cwchar>

#include "desktop.h"
#include "utf.h"

namespace focus_probe {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

constexpr DWORD query_access = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;
constexpr int text_units = 1024;  // the longest text plus its terminator

std::string to_utf8(const wchar_t* text, std::size_t length) {
  return utf16_to_utf8({reinterpret_cast<const char16_t*>(text), length});
}

std::wstring to_wide(std::string_view text) {
  const std::u16string wide = utf8_to_utf16(text);
  return {reinterpret_cast<const wchar_t*>(wide.data()), wide.size()};
}

std::string image_path(DWORD pid) {
  const HANDLE process = OpenProcess(query_access, FALSE, pid);
  if (process == nullptr) return "";
  wchar_t path[text_units];
  const DWORD length = K32GetProcessImageFileNameW(process, path, text_units);
  CloseHandle(process);
  return to_utf8(path, length);
}

class Windows_desktop : public Desktop {
public:
  Windows_desktop() : com_ready_(SUCCEEDED(CoInitialize(nullptr))) {}
  ~Windows_desktop() override {
    if (file_ != nullptr) file_->Release();
    if (link_ != nullptr) link_->Release();
    if (com_ready_) CoUninitialize();
  }
  Windows_desktop(const Windows_desktop&) = delete;
  Windows_desktop& operator=(const Windows_desktop&) = delete;

  // One shell-link object serves every shortcut read during the run.
  HRESULT create_shell_link() {
    HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                      reinterpret_cast<void**>(&link_));
    if (SUCCEEDED(result)) result = link_->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file_));
    return result;
  }

  Foreground_window get_foreground_window() override {
    Foreground_window foreground;
    const HWND window = GetForegroundWindow();
    wchar_t text[text_units];
    text[0] = L'\0';
    GetWindowTextW(window, text, text_units);
    foreground.title = to_utf8(text, std::wcslen(text));
    DWORD pid = 0;
    if (GetWindowThreadProcessId(window, &pid) != 0) {
      foreground.pid = pid;
      foreground.image_path = image_path(pid);
    }
    return foreground;
  }

  std::optional<std::string> executable_name(std::uint64_t pid) override {
    const HANDLE process = OpenProcess(query_access, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return std::nullopt;
    wchar_t path[text_units];
    const DWORD length = K32GetModuleFileNameExW(process, nullptr, path, text_units);
    CloseHandle(process);
    const std::wstring_view module(path, length);
    // Only the backslash separates folders here.
    const std::wstring_view base = module.substr(module.rfind(L'\\') + 1);
    return to_utf8(base.data(), base.size());
  }

  std::optional<std::string> find_recent_doc(std::string_view doc) override {
    wchar_t folder[MAX_PATH];
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_RECENT, nullptr, 0, folder))) return std::nullopt;
    const std::wstring recent = std::wstring(folder) + L'\\';
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((recent + to_wide(doc) + L".lnk").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return std::nullopt;
    FindClose(search);
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
    if (FAILED(file_->Load((recent + found.cFileName).c_str(), STGM_READ))) return std::nullopt;
    wchar_t target[MAX_PATH];
    target[0] = L'\0';
    if (FAILED(link_->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH))) return std::nullopt;
    return to_utf8(target, std::wcslen(target));
  }

private:
  bool com_ready_;
  IShellLinkW* link_ = nullptr;
  IPersistFile* file_ = nullptr;
};

}  // namespace

std::expected<std::unique_ptr<Desktop>, Desktop_failure> open_desktop() {
  auto desktop = std::make_unique<Windows_desktop>();
  if (const HRESULT result = desktop->create_shell_link(); FAILED(result)) {
    return std::unexpected(Desktop_failure{Desktop_failure::Kind::recent_documents_unavailable,
                                           std::to_string(static_cast<unsigned long>(result))});
  }
  return desktop;
}

App_catalogue platform_catalogue() { return App_catalogue{windows_app_rows()}; }

}  // namespace focus_probe
