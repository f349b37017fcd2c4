// The Windows tray on a real window system: the icon is added, the popup menu shows the items
// (one retitled from another thread), a click reaches its handler, and Quit ends the loop.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <shellapi.h>
#include <string>
#include <thread>
#include <vector>

#include "trellivo/platform/tray.h"

namespace trellivo {
namespace {

template <class Check>
bool eventually(Check check) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

struct Shown_item {
  std::wstring title;
  bool enabled;
  bool separator;
  bool submenu;
};

std::vector<Shown_item> read_menu(HMENU menu) {
  std::vector<Shown_item> items;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    wchar_t text[256] = {};
    GetMenuStringW(menu, i, text, 255, MF_BYPOSITION);
    const UINT state = GetMenuState(menu, i, MF_BYPOSITION);
    items.push_back({text, (state & MF_GRAYED) == 0, (state & MF_SEPARATOR) != 0, GetSubMenu(menu, i) != nullptr});
  }
  return items;
}

TEST(Tray_win_smoke_test, IconMenuRetitleAndQuit) {
  auto made = make_desktop_tray();
  ASSERT_TRUE(made) << made.error().message();
  auto& tray = *made;
  std::promise<void> ready;
  std::atomic<bool> exited = false;
  std::thread loop([&] { tray->run([&] { ready.set_value(); }, [&] { exited = true; }); });
  ASSERT_EQ(ready.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);

  std::ifstream ico(TRELLIVO_FAVICON, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(ico)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(bytes.empty());
  tray->set_icon(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  tray->set_tooltip("Trellivo");
  const auto first = tray->add_item("First", "the first");
  const auto off = tray->add_item("Off", "disabled");
  tray->set_enabled(off, false);
  tray->add_separator();
  const auto group = tray->add_item("Group", "with sub-items");
  tray->add_sub_item(group, "Inside", "a sub-item");
  const auto quit = tray->add_item("Quit", "quit");
  std::atomic<int> first_clicks = 0;
  tray->on_click(first, [&] { ++first_clicks; });
  tray->on_click(off, [&] { ADD_FAILURE() << "a disabled item was clicked"; });
  tray->on_click(quit, [&] { tray->quit(); });
  std::thread([&] { tray->set_title(first, "Retitled élan"); }).join();

  HWND window = nullptr;
  ASSERT_TRUE(eventually([&] { return (window = FindWindowW(L"TrellivoTrayWindow", nullptr)) != nullptr; }));
  // The icon exists: the shell accepts a change to it.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = 1;
  data.uFlags = NIF_TIP;
  wcscpy(data.szTip, L"Trellivo");
  EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));

  // A click on the icon opens the menu.
  PostMessageW(window, WM_APP + 1, 1, WM_RBUTTONUP);
  HWND popup = nullptr;
  ASSERT_TRUE(eventually([&] {
    popup = FindWindowW(L"#32768", nullptr);
    return popup && IsWindowVisible(popup);
  }));
  const auto menu = reinterpret_cast<HMENU>(SendMessageW(popup, 0x01E1 /* MN_GETHMENU */, 0, 0));
  ASSERT_TRUE(menu);
  const auto shown = read_menu(menu);
  ASSERT_EQ(shown.size(), 5u);
  EXPECT_EQ(shown[0].title, L"Retitled \u00e9lan");
  EXPECT_TRUE(shown[0].enabled);
  EXPECT_EQ(shown[1].title, L"Off");
  EXPECT_FALSE(shown[1].enabled);
  EXPECT_TRUE(shown[2].separator);
  EXPECT_EQ(shown[3].title, L"Group");
  EXPECT_TRUE(shown[3].submenu);
  EXPECT_EQ(shown[4].title, L"Quit");
  PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0);
  PostMessageW(window, WM_CANCELMODE, 0, 0);

  PostMessageW(window, WM_COMMAND, off.id, 0);
  PostMessageW(window, WM_COMMAND, first.id, 0);
  EXPECT_TRUE(eventually([&] { return first_clicks == 1; }));
  PostMessageW(window, WM_COMMAND, quit.id, 0);
  EXPECT_TRUE(eventually([&] { return exited.load(); }));
  loop.join();
}

}  // namespace
}  // namespace trellivo
