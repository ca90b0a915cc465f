// Notification record and the small callback interfaces of the DirectUI layer.
#pragma once

#include <windows.h>

#include "dui_string.h"

class CControlUI;

#define DUI_MSGTYPE_CLICK (L"click")
#define DUI_MSGTYPE_SELECTCHANGED (L"selectchanged")
#define DUI_MSGTYPE_DRAGSTART (L"dragstart")
#define DUI_MSGTYPE_DRAGEND (L"dragend")

// What a control reports to the window: the event name, its sender and two words of detail.
struct TNotifyUI {
    CDuiString sType;
    CDuiString sVirtualWnd;
    CControlUI* pSender = nullptr;
    DWORD dwTimestamp = 0;
    POINT ptMouse = {0, 0};
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

class INotifyUI {
public:
    virtual void Notify(TNotifyUI& msg) = 0;

protected:
    ~INotifyUI() = default;
};

// Sees a window's messages before the controls do; bHandled set to true stops them there.
class IMessageFilterUI {
public:
    virtual LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) = 0;

protected:
    ~IMessageFilterUI() = default;
};

// Asked by the skin builder for element names it does not know; null skips the element.
class IDialogBuilderCallback {
public:
    virtual CControlUI* CreateControl(LPCTSTR pstrClass) = 0;

protected:
    ~IDialogBuilderCallback() = default;
};
