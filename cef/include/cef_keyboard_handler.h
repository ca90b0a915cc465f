#pragma once

#include "include/cef_base.h"
#include "include/cef_browser.h"

// Keyboard events, on the thread that owns the browser window, with the native message as os_event.
class CefKeyboardHandler : public virtual CefBaseRefCounted {
public:
    // True handles the event. *is_keyboard_shortcut may be set to defer to OnKeyEvent.
    virtual bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle os_event,
                               bool* is_keyboard_shortcut) {
        (void)browser, (void)event, (void)os_event, (void)is_keyboard_shortcut;
        return false;
    }
    virtual bool OnKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle os_event) {
        (void)browser, (void)event, (void)os_event;
        return false;
    }
};
