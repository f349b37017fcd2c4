// The tray on Windows: a notification-area icon owned by a hidden window, and a popup menu built
// from the recorded items on each click. Changes from any thread are queued and applied on the
// window's thread in order.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/wide_text.h"
#include "trellivo/platform/tray.h"

namespace trellivo {
namespace {

// With the shell's default icon version, window_proc reads the mouse event from the low word of
// lparam.
constexpr UINT icon_message = WM_APP + 1;  // the notification icon's mouse events
constexpr UINT drain_message = WM_APP + 2;  // queued changes are waiting
// Together with the window handle, this names the one icon for every NIM_ADD, NIM_MODIFY and
// NIM_DELETE call.
constexpr UINT icon_uid = 1;
constexpr wchar_t window_class[] = L"TrellivoTrayWindow";

// Entries are kept in creation order, and build_menu walks them once for each parent, so that
// order is the menu order.
struct Menu_entry {
  std::uint32_t id = 0;
  std::uint32_t parent = 0;  // 0: top level
  bool separator = false;
  std::wstring title;
  std::wstring tooltip;  // kept: Windows menus show none
  bool enabled = true;
};

// The image of an ".ico" file closest to the wanted size, as an icon handle.
HICON icon_from_ico(const std::string& bytes, int want) {
  // Little-endian reads with no bounds check of their own; the size checks that follow come before
  // any read.
  auto u16 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1]) << 8);
  };
  auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  // The ICO header is a reserved 0, type 1 and an image count; the 16-byte directory entries start
  // at offset 6.
  if (bytes.size() < 6 || u16(0) != 0 || u16(2) != 1) return nullptr;
  const unsigned count = u16(4);
  // A count of 0 passes this check, but the loop never runs, best_score stays -1 and the check
  // below returns nullptr.
  if (bytes.size() < 6 + 16u * count) return nullptr;
  std::size_t best = 0;
  int best_score = -1;
  for (unsigned i = 0; i < count; ++i) {
    const std::size_t at = 6 + 16u * i;
    // A width byte of 0 stands for 256.
    const int size = static_cast<std::uint8_t>(bytes[at]) == 0 ? 256 : static_cast<std::uint8_t>(bytes[at]);
    // Exact size first, then larger ones (scaled down well), then smaller ones.
    const int score = size == want ? 100000 : size > want ? 50000 - size : size;
    if (score > best_score) {
      best_score = score;
      best = at;
    }
  }
  if (best_score < 0) return nullptr;
  // Bytes 8 to 11 of the entry give the image length, and bytes 12 to 15 its offset in the file.
  const std::size_t length = u32(best + 8);
  const std::size_t offset = u32(best + 12);
  // Compared as a subtraction, so that offset plus length cannot overflow.
  if (offset > bytes.size() || length > bytes.size() - offset) return nullptr;
  auto* image = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data() + offset));
  return CreateIconFromResourceEx(image, static_cast<DWORD>(length), TRUE, 0x00030000, want, want, LR_DEFAULTCOLOR);
}

class Win32_tray final : public Tray {
 public:
  // The thread that calls run() owns the window, so every queued change and every click handler
  // runs on it.
  void run(std::function<void()> on_ready, std::function<void()> on_exit) override {
    taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Win32_tray::window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = window_class;
    RegisterClassExW(&wc);
    // `this` goes in as the creation parameter; window_proc stores it at WM_NCCREATE.
    HWND hwnd = CreateWindowExW(0, window_class, L"Trellivo", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                wc.hInstance, this);
    {
      // Set under the lock, so post() on other threads sees the window. Until then, changes only
      // queue up.
      std::lock_guard lock(mutex_);
      hwnd_ = hwnd;
    }
    // The icon is added before the queue is drained: a queued set_icon or set_tooltip uses
    // NIM_MODIFY, which needs an icon that already exists.
    add_icon();
    drain();
    // on_ready starts once the window exists, so its changes reach the window as messages.
    std::thread(std::move(on_ready)).detach();
    MSG msg;
    // GetMessageW returns 0 for WM_QUIT and -1 on error; both end the loop.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (on_exit) on_exit();
  }

  void quit() override {
    // On the window thread, removing the icon and destroying the window leads to WM_DESTROY, whose
    // PostQuitMessage ends the loop in run(). Called before run(), this waits in the queue.
    post([this] {
      remove_icon();
      DestroyWindow(hwnd_);
    });
  }

  void set_icon(std::span<const std::uint8_t> ico_bytes) override {
    post([this, bytes = std::string(ico_bytes.begin(), ico_bytes.end())] {
      // Uses the system's small-icon width, for example 16 at normal scaling.
      HICON icon = icon_from_ico(bytes, GetSystemMetrics(SM_CXSMICON));
      // Bytes that yield no icon leave the current icon in place.
      if (!icon) return;
      if (icon_) DestroyIcon(icon_);
      icon_ = icon;
      modify_icon(NIF_ICON);
    });
  }

  void set_tooltip(std::string_view text) override {
    post([this, tip = widen(text)] {
      // Cut to one less than the field's capacity, so the copy in icon_data keeps a terminator.
      tip_ = tip.substr(0, std::size(NOTIFYICONDATAW{}.szTip) - 1);
      modify_icon(NIF_TIP);
    });
  }

  Tray_item add_item(std::string_view title, std::string_view tooltip) override {
    // Parent 0 means top level; ids start at 1, so no item has id 0.
    return append(0, false, title, tooltip);
  }

  Tray_item add_sub_item(Tray_item parent, std::string_view title, std::string_view tooltip) override {
    return append(parent.id, false, title, tooltip);
  }

  // A separator also uses an id, which is dropped.
  void add_separator() override { append(0, true, "", ""); }

  void set_title(Tray_item item, std::string_view title) override {
    post([this, item, text = widen(title)] {
      if (auto* e = entry(item.id)) e->title = text;
    });
  }

  void set_item_tooltip(Tray_item item, std::string_view tooltip) override {
    post([this, item, text = widen(tooltip)] {
      if (auto* e = entry(item.id)) e->tooltip = text;
    });
  }

  void set_enabled(Tray_item item, bool enabled) override {
    post([this, item, enabled] {
      if (auto* e = entry(item.id)) e->enabled = enabled;
    });
  }

  void on_click(Tray_item item, std::function<void()> handler) override {
    std::lock_guard lock(mutex_);
    handlers_[item.id] = std::move(handler);
  }

 private:
  // The id is handed out at once, but the entry is appended on the window thread. A later
  // set_title on the same id is queued behind the append, so it finds the entry.
  Tray_item append(std::uint32_t parent, bool separator, std::string_view title, std::string_view tooltip) {
    std::uint32_t id = 0;
    {
      std::lock_guard lock(mutex_);
      id = ++last_id_;
    }
    post([this, e = Menu_entry{id, parent, separator, widen(title), widen(tooltip), true}] { entries_.push_back(e); });
    return Tray_item{id};
  }

  // Queues a change; the window's thread applies the queue in order. Before the window exists
  // the queue waits for run().
  void post(std::function<void()> change) {
    // Only the post that finds the queue empty sends a message, because one drain empties the
    // whole queue. Without a window, nothing is sent and run() drains the queue.
    std::lock_guard lock(mutex_);
    const bool first = pending_.empty();
    pending_.push_back(std::move(change));
    if (first && hwnd_) PostMessageW(hwnd_, drain_message, 0, 0);
  }

  // Each change runs outside the lock, so a change may call post(); changes added during the drain
  // run in this same loop.
  void drain() {
    for (;;) {
      std::function<void()> change;
      {
        std::lock_guard lock(mutex_);
        if (pending_.empty()) return;
        change = std::move(pending_.front());
        pending_.pop_front();
      }
      change();
    }
  }

  Menu_entry* entry(std::uint32_t id) {
    for (auto& e : entries_) {
      if (e.id == id) return &e;
    }
    return nullptr;
  }

  // NIF_MESSAGE is always set so mouse events keep coming; with no icon set, the stock application
  // icon is used.
  NOTIFYICONDATAW icon_data(UINT flags) const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = hwnd_;
    data.uID = icon_uid;
    data.uFlags = flags | NIF_MESSAGE;
    data.uCallbackMessage = icon_message;
    data.hIcon = icon_ ? icon_ : LoadIconW(nullptr, IDI_APPLICATION);
    wcsncpy(data.szTip, tip_.c_str(), std::size(data.szTip) - 1);
    return data;
  }

  void add_icon() {
    auto data = icon_data(NIF_ICON | NIF_TIP);
    Shell_NotifyIconW(NIM_ADD, &data);
  }

  void modify_icon(UINT flags) {
    auto data = icon_data(flags);
    Shell_NotifyIconW(NIM_MODIFY, &data);
  }

  void remove_icon() {
    auto data = icon_data(0);
    Shell_NotifyIconW(NIM_DELETE, &data);
  }

  // An item with children becomes a submenu built by recursion, so its own id is never sent as a
  // command. An entry whose parent is no entry is never shown.
  HMENU build_menu(std::uint32_t parent) const {
    HMENU menu = CreatePopupMenu();
    for (const auto& e : entries_) {
      if (e.parent != parent) continue;
      if (e.separator) {
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        continue;
      }
      const UINT state = e.enabled ? MF_ENABLED : MF_GRAYED;
      const bool has_children =
          std::any_of(entries_.begin(), entries_.end(), [&](const Menu_entry& c) { return c.parent == e.id; });
      if (has_children) {
        AppendMenuW(menu, MF_POPUP | MF_STRING | state, reinterpret_cast<UINT_PTR>(build_menu(e.id)), e.title.c_str());
      } else {
        AppendMenuW(menu, MF_STRING | state, e.id, e.title.c_str());
      }
    }
    return menu;
  }

  void show_menu() {
    HMENU menu = build_menu(0);
    POINT at{};
    GetCursorPos(&at);
    // The menu closes when the user clicks elsewhere only if the window is in front.
    SetForegroundWindow(hwnd_);
    // Without TPM_RETURNCMD, the chosen item arrives later as WM_COMMAND with its id.
    TrackPopupMenu(menu, TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd_, nullptr);
    PostMessageW(hwnd_, WM_NULL, 0, 0);
    // DestroyMenu also destroys the submenus built by recursion.
    DestroyMenu(menu);
  }

  void clicked(std::uint32_t id) {
    const auto* e = entry(id);
    // The check is made again here, because the entry may have been disabled since the menu was
    // built.
    if (!e || !e->enabled) return;
    std::function<void()> handler;
    {
      std::lock_guard lock(mutex_);
      const auto found = handlers_.find(id);
      if (found == handlers_.end()) return;
      handler = found->second;
    }
    // The handler is copied under the lock and run outside it, so it may call on_click or post
    // changes.
    if (handler) handler();
  }

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // WM_NCCREATE comes before the other creation messages; earlier messages find no tray and go
    // to DefWindowProcW.
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* tray = reinterpret_cast<Win32_tray*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!tray) return DefWindowProcW(hwnd, message, wparam, lparam);
    switch (message) {
      case drain_message:
        tray->drain();
        return 0;
      case icon_message:
        if (LOWORD(lparam) == WM_LBUTTONUP || LOWORD(lparam) == WM_RBUTTONUP) tray->show_menu();
        return 0;
      case WM_COMMAND:
        // A high word of 0 marks a menu choice rather than an accelerator.
        if (HIWORD(wparam) == 0) tray->clicked(LOWORD(wparam));
        return 0;
      case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
      default:
        // Explorer restarted: the icon must be added again.
        if (message == tray->taskbar_created_ && message != 0) {
          tray->add_icon();
          return 0;
        }
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }
  }

  UINT taskbar_created_ = 0;
  HICON icon_ = nullptr;
  std::wstring tip_;
  std::vector<Menu_entry> entries_;  // window thread only

  std::mutex mutex_;
  HWND hwnd_ = nullptr;
  std::uint32_t last_id_ = 0;
  std::deque<std::function<void()>> pending_;
  std::map<std::uint32_t, std::function<void()>> handlers_;
};

}  // namespace

std::expected<std::unique_ptr<Tray>, Error> make_desktop_tray() {
  // Never fails here; a missing shell shows up only as Shell_NotifyIconW calls whose results are
  // not checked.
  return std::unique_ptr<Tray>(new Win32_tray());
}

}  // namespace trellivo
