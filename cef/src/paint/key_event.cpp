/*
 * Turns Windows key messages into CEF key events and routes them. IsKeyMessage filters the
 * messages. KeyModifiers reads modifier and key-position flags from the current keyboard state and
 * the message's extended-key bit. KeyEventFromMessage fills in the event, and RouteKeyMessage
 * passes it between the keyboard handler and the page.
 */
#include "paint/key_event.h"

namespace cef_engine {

namespace {

// The high bit of GetKeyState is set while the key is down. The low bit, used below for Num Lock
// and Caps Lock, is the toggle state.
bool IsKeyDown(int vk) { return (GetKeyState(vk) & 0x8000) != 0; }

}  // namespace

bool IsKeyMessage(UINT msg) {
    return msg == WM_KEYDOWN || msg == WM_KEYUP || msg == WM_CHAR || msg == WM_SYSKEYDOWN ||
           msg == WM_SYSKEYUP || msg == WM_SYSCHAR;
}

uint32 KeyModifiers(WPARAM wp, LPARAM lp) {
    uint32 m = 0;
    if (IsKeyDown(VK_SHIFT)) m |= EVENTFLAG_SHIFT_DOWN;
    if (IsKeyDown(VK_CONTROL)) m |= EVENTFLAG_CONTROL_DOWN;
    if (IsKeyDown(VK_MENU)) m |= EVENTFLAG_ALT_DOWN;
    if (GetKeyState(VK_NUMLOCK) & 1) m |= EVENTFLAG_NUM_LOCK_ON;
    if (GetKeyState(VK_CAPITAL) & 1) m |= EVENTFLAG_CAPS_LOCK_ON;
    // Bit 24 of lParam is the extended-key flag. When set, it marks Enter as the key pad's and
    // Ctrl or Alt as the right-hand key. When clear, it marks the navigation keys as the key
    // pad's.
    const bool extended = (lp & (1 << 24)) != 0;
    switch (wp) {
        case VK_RETURN:
            if (extended) m |= EVENTFLAG_IS_KEY_PAD;
            break;
        case VK_INSERT:
        case VK_DELETE:
        case VK_HOME:
        case VK_END:
        case VK_PRIOR:
        case VK_NEXT:
        case VK_UP:
        case VK_DOWN:
        case VK_LEFT:
        case VK_RIGHT:
            if (!extended) m |= EVENTFLAG_IS_KEY_PAD;
            break;
        case VK_NUMLOCK:
        case VK_NUMPAD0:
        case VK_NUMPAD1:
        case VK_NUMPAD2:
        case VK_NUMPAD3:
        case VK_NUMPAD4:
        case VK_NUMPAD5:
        case VK_NUMPAD6:
        case VK_NUMPAD7:
        case VK_NUMPAD8:
        case VK_NUMPAD9:
        case VK_DIVIDE:
        case VK_MULTIPLY:
        case VK_SUBTRACT:
        case VK_ADD:
        case VK_DECIMAL:
        case VK_CLEAR:
            m |= EVENTFLAG_IS_KEY_PAD;
            break;
        case VK_SHIFT:
            // Shift gives no side through the extended bit, so the side is read from the left and
            // right key states. When neither reads as down, no side flag is set.
            m |= IsKeyDown(VK_LSHIFT) ? EVENTFLAG_IS_LEFT : IsKeyDown(VK_RSHIFT) ? EVENTFLAG_IS_RIGHT : 0;
            break;
        case VK_CONTROL:
            m |= extended ? EVENTFLAG_IS_RIGHT : EVENTFLAG_IS_LEFT;
            break;
        case VK_MENU:
            m |= extended ? EVENTFLAG_IS_RIGHT : EVENTFLAG_IS_LEFT;
            break;
        case VK_LWIN:
            m |= EVENTFLAG_IS_LEFT;
            break;
        case VK_RWIN:
            m |= EVENTFLAG_IS_RIGHT;
            break;
        default:
            break;
    }
    return m;
}

bool KeyEventFromMessage(const MSG& msg, CefKeyEvent* event) {
    if (!IsKeyMessage(msg.message) || !event) return false;
    CefKeyEvent e;
    switch (msg.message) {
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            e.type = KEYEVENT_RAWKEYDOWN;
            break;
        case WM_KEYUP:
        case WM_SYSKEYUP:
            e.type = KEYEVENT_KEYUP;
            break;
        default:
            e.type = KEYEVENT_CHAR;
            break;
    }
    e.windows_key_code = (int)msg.wParam;
    // The whole lParam (repeat count, scan code and flags) is passed as the native code.
    e.native_key_code = (int)msg.lParam;
    e.is_system_key = msg.message == WM_SYSKEYDOWN || msg.message == WM_SYSKEYUP || msg.message == WM_SYSCHAR;
    e.modifiers = KeyModifiers(msg.wParam, msg.lParam);
    if (e.type == KEYEVENT_CHAR) {
        // A character's code is no virtual key: no key-position flags.
        e.modifiers &= ~(uint32)(EVENTFLAG_IS_KEY_PAD | EVENTFLAG_IS_LEFT | EVENTFLAG_IS_RIGHT);
        // For WM_CHAR, wParam holds a UTF-16 code unit, so both character fields take it
        // unchanged.
        e.character = (char16)msg.wParam;
        e.unmodified_character = (char16)msg.wParam;
    }
    *event = e;
    return true;
}

bool RouteKeyMessage(CefRefPtr<CefBrowser> browser, CefRefPtr<CefKeyboardHandler> handler, const MSG& msg,
                     const std::function<bool(const CefKeyEvent&)>& toPage) {
    CefKeyEvent event;
    if (!KeyEventFromMessage(msg, &event)) return false;
    MSG native = msg;  // the handler gets the message itself as the event handle
    bool shortcut = false;
    if (handler && handler->OnPreKeyEvent(browser, event, &native, &shortcut)) return true;
    // A shortcut goes to OnKeyEvent before the page. If OnKeyEvent does not take it, the page
    // still sees it, but OnKeyEvent is not asked a second time.
    if (shortcut && handler && handler->OnKeyEvent(browser, event, &native)) return true;
    bool pageHandled = toPage ? toPage(event) : false;
    if (!pageHandled && !shortcut && handler) return handler->OnKeyEvent(browser, event, &native);
    return false;
}

}  // namespace cef_engine
