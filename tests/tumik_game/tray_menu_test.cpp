// The tray menu as the tray's right click opens it: a real popup menu on the real owner window, read while it
// is open.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/tav_app.h"

namespace {

struct Item {
    UINT id;
    UINT state;
    std::wstring text;
};

// The items of this process's popup menu once one opens within the wait; the menu is then closed with Escape.
std::vector<Item> ReadOpenMenu(std::atomic<bool>* found, DWORD waitMs) {
    std::vector<Item> items;
    DWORD start = GetTickCount();
    while (GetTickCount() - start < waitMs) {
        HWND popup = nullptr;
        while ((popup = FindWindowExW(nullptr, popup, L"#32768", nullptr)) != nullptr) {
            DWORD pid = 0;
            GetWindowThreadProcessId(popup, &pid);
            if (pid == GetCurrentProcessId() && IsWindowVisible(popup)) break;
        }
        HMENU menu = popup ? reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0)) : nullptr;
        if (menu) {
            for (int i = 0; i < GetMenuItemCount(menu); ++i) {
                wchar_t text[64] = {};
                GetMenuStringW(menu, i, text, 64, MF_BYPOSITION);
                items.push_back({GetMenuItemID(menu, i), GetMenuState(menu, i, MF_BYPOSITION), text});
            }
            *found = true;
            PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0);
            return items;
        }
        Sleep(50);
    }
    return items;
}

}  // namespace

// A right-button release on the icon opens the three-item menu: exact texts, command ids, plain enabled string
// items in this order, no separators; a press, another icon id or a double click opens none.
TEST(TrayMenu, RightClickOpensTheThreeItems) {
    CPopMenu& tray = theApp.m_trayMenu;
    tray.CreateOwnerWindow();
    ASSERT_NE(nullptr, tray.m_hWnd);

    std::atomic<bool> found{false};
    std::vector<Item> items;
    std::thread reader([&] { items = ReadOpenMenu(&found, 10000); });
    // The menu runs modally in this thread until the reader closes it.
    SendMessageW(tray.m_hWnd, WM_USER + 10, 128, WM_RBUTTONUP);
    reader.join();
    ASSERT_TRUE(found) << "no menu opened";
    struct Want {
        UINT id;
        const wchar_t* text;
    } want[] = {{1036, L"\u6e05\u7406\u7f13\u5b58"}, {1038, L"\u5173\u4e8e"}, {1039, L"\u9000\u51fa"}};
    ASSERT_EQ(3u, items.size());
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(want[i].id, items[i].id);
        EXPECT_EQ(std::wstring(want[i].text), items[i].text);
        EXPECT_EQ(0u, items[i].state & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED | MF_POPUP | MF_CHECKED))
            << std::hex << items[i].state;
    }

    // No menu for these: the reader finds none within its wait.
    struct Other {
        WPARAM id;
        LPARAM mouse;
    } others[] = {{128, WM_RBUTTONDOWN}, {129, WM_RBUTTONUP}, {128, WM_RBUTTONDBLCLK}};
    for (const Other& o : others) {
        SCOPED_TRACE(std::to_string(o.id) + " " + std::to_string(o.mouse));
        std::atomic<bool> opened{false};
        std::thread late([&] { ReadOpenMenu(&opened, 1500); });
        SendMessageW(tray.m_hWnd, WM_USER + 10, o.id, o.mouse);
        late.join();
        EXPECT_FALSE(opened);
    }
    tray.DestroyWindow();
}
