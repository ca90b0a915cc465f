// The tray menu as the tray's right click opens it: a real popup menu on the real owner window, read while it
// is open.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/tav_app.h"
#include "menu_pick.h"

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

// The commands the tray's owner window gets, kept instead of carried out (clearing the cache would restart this
// program).
std::vector<UINT> g_commands;
WNDPROC g_ownerProc = nullptr;

LRESULT CALLBACK KeepCommands(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND) {
        g_commands.push_back(LOWORD(wParam));
        return 0;
    }
    return CallWindowProcW(g_ownerProc, window, message, wParam, lParam);
}

// As the menu's loop takes an arrow key, a mouse move comes at the menu's corner, where the pointer was when the
// menu opened: input, as the move Wine makes when a window (the menu itself) appears under the pointer.
std::atomic<int> g_movesSeen{0};
POINT g_menuCorner{};

LRESULT CALLBACK MoveOnArrowKey(int code, WPARAM wParam, LPARAM lParam) {
    const MSG* msg = reinterpret_cast<const MSG*>(lParam);
    if (code == MSGF_MENU && msg) {
        if (msg->message == WM_KEYDOWN && msg->wParam == VK_DOWN) SetCursorPos(g_menuCorner.x, g_menuCorner.y);
        if (msg->message == WM_MOUSEMOVE) ++g_movesSeen;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Runs this thread's messages (the menu runs modally inside them) until the owner has a command or the wait ends.
void RunUntilCommand(DWORD waitMs) {
    for (DWORD start = GetTickCount(); g_commands.empty() && GetTickCount() - start < waitMs;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

HWND VisibleMenuOfThisProcess() {
    HWND menu = nullptr;
    while ((menu = FindWindowExW(nullptr, menu, L"#32768", nullptr)) != nullptr) {
        DWORD pid = 0;
        GetWindowThreadProcessId(menu, &pid);
        if (pid == GetCurrentProcessId() && IsWindowVisible(menu)) return menu;
    }
    return nullptr;
}

}  // namespace

// A keyboard pick whose keys are posted with the tray notice takes its item even when a mouse move comes right
// after the arrow key. Keys posted once the menu shows do not: a move that the menu takes between the arrow key
// and Enter unselects the item, and Enter then ends the menu with nothing (what a busy machine does to them).
TEST(TrayMenu, KeyboardPickHoldsAgainstAMouseMoveAfterTheArrowKey) {
    CPopMenu& tray = theApp.m_trayMenu;
    tray.CreateOwnerWindow();
    ASSERT_NE(nullptr, tray.m_hWnd);
    g_ownerProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(tray.m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(KeepCommands)));
    HHOOK hook = SetWindowsHookExW(WH_MSGFILTER, MoveOnArrowKey, nullptr, GetCurrentThreadId());
    ASSERT_NE(nullptr, hook);
    // The menu opens with its corner at the pointer.
    const POINT opensAt{400, 300};
    g_menuCorner = opensAt;

    const UINT ids[] = {1036, 1038, 1039};
    for (int item = 0; item < 3; ++item) {
        SCOPED_TRACE(item);
        SetCursorPos(opensAt.x, opensAt.y);
        g_commands.clear();
        g_movesSeen = 0;
        menu_pick::PostTrayPick(tray.m_hWnd, item);
        RunUntilCommand(10000);
        EXPECT_EQ(g_commands, std::vector<UINT>{ids[item]});
    }

    // The same pick with Enter posted late, once the menu has taken the mouse move: no command.
    SetCursorPos(opensAt.x, opensAt.y);
    g_commands.clear();
    g_movesSeen = 0;
    std::atomic<bool> menuGone{false};
    std::thread late([&] {
        HWND menu = nullptr;
        for (DWORD start = GetTickCount(); GetTickCount() - start < 10000 && !menu; Sleep(20))
            menu = VisibleMenuOfThisProcess();
        if (!menu) return;
        PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
        for (DWORD start = GetTickCount(); GetTickCount() - start < 10000 && g_movesSeen == 0;) Sleep(5);
        PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
        for (DWORD start = GetTickCount(); GetTickCount() - start < 10000 && IsWindowVisible(menu);) Sleep(20);
        menuGone = !IsWindowVisible(menu);
        if (!menuGone) PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
    });
    SendMessageW(tray.m_hWnd, menu_pick::kTrayNotify, menu_pick::kTrayIconId, WM_RBUTTONUP);
    late.join();
    // A command would have been posted before the menu ended.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    EXPECT_GT(g_movesSeen.load(), 0);
    EXPECT_TRUE(menuGone) << "Enter ended the menu";
    EXPECT_TRUE(g_commands.empty()) << g_commands.size();

    UnhookWindowsHookEx(hook);
    SetWindowLongPtrW(tray.m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_ownerProc));
    tray.DestroyWindow();
}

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
