// Keys of a browser window: CEF's key event made from the native message, and the order in which the
// keyboard handler and the page see it.
#pragma once

#include <windows.h>

#include <functional>

#include "include/cef_browser.h"
#include "include/cef_keyboard_handler.h"

namespace cef_engine {

// True for WM_KEYDOWN, WM_KEYUP, WM_CHAR and their WM_SYS* forms.
bool IsKeyMessage(UINT msg);
// CEF's key event for a native key message (type, key codes, modifiers from the keyboard state); false for
// other messages.
bool KeyEventFromMessage(const MSG& msg, CefKeyEvent* event);
// EVENTFLAG_* bits for a key message: Shift, Ctrl, Alt, Caps Lock and Num Lock from the keyboard state, and
// whether the key is on the key pad or the left or right one of a pair.
uint32 KeyModifiers(WPARAM wp, LPARAM lp);

// The order of a key: OnPreKeyEvent first (true: handled, nobody else sees it); a key the client marks as a
// keyboard shortcut goes to OnKeyEvent before the page; otherwise the page sees it and, unless it handled
// it, OnKeyEvent follows. toPage returns whether the page handled the key (may be empty: it did not).
// Returns true when the client handled the key.
bool RouteKeyMessage(CefRefPtr<CefBrowser> browser, CefRefPtr<CefKeyboardHandler> handler, const MSG& msg,
                     const std::function<bool(const CefKeyEvent&)>& toPage);

}  // namespace cef_engine
