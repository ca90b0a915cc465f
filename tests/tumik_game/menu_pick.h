// Picks an item of the tray menu with the keyboard, as a user would: an arrow key per step selects it, Enter
// takes it. The tray notice that opens the menu and the keys are posted together, before the menu opens: its loop
// then finds the keys waiting, and since a thread takes posted messages before input, no mouse move can come
// between the arrow key and Enter. One that did (Wine makes one whenever a window appears under the pointer, the
// menu itself among them, and hands it over whenever the menu's thread next looks at its display) would take the
// selection off the item, and Enter would end the menu with no command.
#pragma once

#include <windows.h>

namespace menu_pick {

constexpr UINT kTrayNotify = WM_USER + 10;
constexpr WPARAM kTrayIconId = 128;

// item: 0 the first item; each step is one arrow key down.
inline void PostTrayPick(HWND owner, int item) {
    PostMessageW(owner, kTrayNotify, kTrayIconId, WM_RBUTTONUP);
    for (int i = 0; i <= item; ++i) PostMessageW(owner, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(owner, WM_KEYDOWN, VK_RETURN, 0);
}

}  // namespace menu_pick
