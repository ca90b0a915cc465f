/*
 * Builds a borderless skinned window on top of CWindowWnd. HandleMessage routes a fixed set of
 * messages to virtual On* handlers, and whatever a handler leaves unhandled goes to the paint
 * manager and then to the default window procedure. OnCreate removes the caption style,
 * initialises m_PaintManager, builds the control tree from the skin file and registers this object
 * as message filter and notifier before InitWindow runs; OnFinalMessage removes both
 * registrations. The non-client handlers make the client area the whole window, and OnNcHitTest
 * turns the skin's size box and caption rectangle into resize and drag hit codes.
 */
#include "window_impl_base.h"

#include <windowsx.h>

#include "dialog_builder.h"

// Both registrations made in OnCreate are removed before the base hook runs.
void WindowImplBase::OnFinalMessage(HWND hWnd) {
    m_PaintManager.RemoveMessageFilter(this);
    m_PaintManager.RemoveNotifier(this);
    CWindowWnd::OnFinalMessage(hWnd);
}

void WindowImplBase::Notify(TNotifyUI& msg) { CNotifyPump::NotifyPump(msg); }

LRESULT WindowImplBase::ResponseDefaultKeyEvent(WPARAM) { return FALSE; }

UINT WindowImplBase::GetClassStyle() const { return 0; }

UILIB_RESOURCETYPE WindowImplBase::GetResourceType() const { return UILIB_FILE; }

CControlUI* WindowImplBase::CreateControl(LPCTSTR) { return nullptr; }

// Only Return and Escape key-downs can be claimed, and only when ResponseDefaultKeyEvent returns
// nonzero; every other message is left unhandled.
LRESULT WindowImplBase::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM, bool& bHandled) {
    if (uMsg == WM_KEYDOWN && (wParam == VK_RETURN || wParam == VK_ESCAPE)) {
        LRESULT result = ResponseDefaultKeyEvent(wParam);
        bHandled = result != FALSE;
        return result;
    }
    return FALSE;
}

LRESULT WindowImplBase::OnClose(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    // Left unhandled, the default window procedure destroys the window.
    bHandled = FALSE;
    return 0;
}

LRESULT WindowImplBase::OnDestroy(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = FALSE;
    return 0;
}

LRESULT WindowImplBase::OnNcActivate(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
    // The frame is the skin's: no system caption is drawn on (de)activation.
    if (::IsIconic(m_hWnd)) bHandled = FALSE;
    // bHandled stays TRUE unless the window is minimised, so the default procedure never paints a
    // caption; returning TRUE when wParam is 0 lets deactivation proceed.
    return wParam == 0 ? TRUE : FALSE;
}

// Returning 0 without default processing keeps the proposed rectangle, so the client area equals
// the window rectangle.
LRESULT WindowImplBase::OnNcCalcSize(UINT, WPARAM, LPARAM, BOOL&) { return 0; }

// Nothing is painted outside the client area, which covers the whole window anyway.
LRESULT WindowImplBase::OnNcPaint(UINT, WPARAM, LPARAM, BOOL&) { return 0; }

LRESULT WindowImplBase::OnNcHitTest(UINT, WPARAM, LPARAM lParam, BOOL&) {
    POINT pt = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    ::ScreenToClient(m_hWnd, &pt);
    RECT rcClient;
    ::GetClientRect(m_hWnd, &rcClient);
    // A maximised window has no resize edges. With a size box of 4 on each side and a 400 by 300
    // client, (2, 2) gives HTTOPLEFT and (200, 298) gives HTBOTTOM, since 298 exceeds 300 - 4.
    if (!::IsZoomed(m_hWnd)) {
        RECT rcSizeBox = m_PaintManager.GetSizeBox();
        if (pt.y < rcClient.top + rcSizeBox.top) {
            if (pt.x < rcClient.left + rcSizeBox.left) return HTTOPLEFT;
            if (pt.x > rcClient.right - rcSizeBox.right) return HTTOPRIGHT;
            return HTTOP;
        }
        if (pt.y > rcClient.bottom - rcSizeBox.bottom) {
            if (pt.x < rcClient.left + rcSizeBox.left) return HTBOTTOMLEFT;
            if (pt.x > rcClient.right - rcSizeBox.right) return HTBOTTOMRIGHT;
            return HTBOTTOM;
        }
        if (pt.x < rcClient.left + rcSizeBox.left) return HTLEFT;
        if (pt.x > rcClient.right - rcSizeBox.right) return HTRIGHT;
    }
    RECT rcCaption = m_PaintManager.GetCaptionRect();
    // The caption's left and right are insets from the client edges, while its top and bottom are
    // measured from the client top; a caption of {0, 0, 0, 30} makes every point with y below 30 a
    // candidate.
    if (pt.x >= rcClient.left + rcCaption.left && pt.x < rcClient.right - rcCaption.right &&
        pt.y >= rcCaption.top && pt.y < rcCaption.bottom) {
        // Buttons, options and texts in the caption strip stay clickable; the rest of it drags the window.
        CControlUI* control = m_PaintManager.FindControl(pt);
        // Class names are compared without regard to case; any other control, and empty caption
        // space, drags the window.
        if (control == nullptr || (_wcsicmp(control->GetClass(), L"ButtonUI") != 0 &&
                                   _wcsicmp(control->GetClass(), L"OptionUI") != 0 &&
                                   _wcsicmp(control->GetClass(), L"TextUI") != 0)) {
            return HTCAPTION;
        }
    }
    return HTCLIENT;
}

LRESULT WindowImplBase::OnGetMinMaxInfo(UINT, WPARAM, LPARAM lParam, BOOL& bHandled) {
    auto* info = reinterpret_cast<LPMINMAXINFO>(lParam);
    // Maximised, a window without a system frame covers its monitor's work area exactly, not the area plus a
    // frame.
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof(monitor);
    // ptMaxPosition is relative to the monitor's origin: with a 40-pixel taskbar on the left of a
    // 1920-wide monitor, x becomes 40 and the width 1880. If the query fails, the system's values
    // stay.
    if (::GetMonitorInfoW(::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
        info->ptMaxPosition.x = monitor.rcWork.left - monitor.rcMonitor.left;
        info->ptMaxPosition.y = monitor.rcWork.top - monitor.rcMonitor.top;
        info->ptMaxSize.x = monitor.rcWork.right - monitor.rcWork.left;
        info->ptMaxSize.y = monitor.rcWork.bottom - monitor.rcWork.top;
    }
    SIZE minInfo = m_PaintManager.GetMinInfo();
    // A skin minimum of zero or less leaves the system's minimum tracking size in place.
    if (minInfo.cx > 0) info->ptMinTrackSize.x = minInfo.cx;
    if (minInfo.cy > 0) info->ptMinTrackSize.y = minInfo.cy;
    // The message still goes on to the paint manager and the default procedure after the fields
    // are filled.
    bHandled = FALSE;
    return 0;
}

LRESULT WindowImplBase::OnSize(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = FALSE;
    return 0;
}

LRESULT WindowImplBase::OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL&) {
    // The low four bits of the command are masked off before comparing. Closing is routed through
    // WM_CLOSE so OnClose sees it; every other command goes straight to the default procedure, and
    // since bHandled stays TRUE the paint manager does not see it.
    if ((wParam & 0xFFF0) == SC_CLOSE) {
        SendMessage(WM_CLOSE);
        return 0;
    }
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

LRESULT WindowImplBase::OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
    // Removing WS_CAPTION and applying SWP_FRAMECHANGED makes the system recompute the frame
    // through WM_NCCALCSIZE, which OnNcCalcSize answers with a frame of nothing.
    LONG style = ::GetWindowLongW(m_hWnd, GWL_STYLE);
    style &= ~WS_CAPTION;
    ::SetWindowLongW(m_hWnd, GWL_STYLE, style | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);

    m_PaintManager.Init(m_hWnd);
    m_PaintManager.AddMessageFilter(this);
    // A resource path already set is kept; otherwise it becomes the instance path followed by the
    // skin folder, before the builder reads the skin file.
    if (CPaintManagerUI::GetResourcePath().IsEmpty()) {
        CDuiString path = CPaintManagerUI::GetInstancePath();
        path += GetSkinFolder().GetData();
        CPaintManagerUI::SetResourcePath(path);
    }
    CDialogBuilder builder;
    // This object is passed as the builder callback, so CreateControl may supply controls for
    // class names the builder does not know; the base returns nullptr.
    CControlUI* root = builder.Create(GetSkinFile().GetData(), nullptr, this, &m_PaintManager);
    if (root == nullptr) {
        // The window stays, empty: a window without controls is a state the code above copes with.
        CDuiString text(L"DirectUI: skin not loaded: ");
        text += builder.GetLastErrorMessage();
        text += L"\n";
        ::OutputDebugStringW(text);
    }
    // AttachDialog is called even when root is null.
    m_PaintManager.AttachDialog(root);
    m_PaintManager.AddNotifier(this);
    // InitWindow runs last, once the control tree is attached and notifications are on.
    InitWindow();
    return 0;
}

LRESULT WindowImplBase::OnLButtonDown(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = FALSE;
    return 0;
}

LRESULT WindowImplBase::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    LRESULT lRes = 0;
    // bHandled starts TRUE; a handler clears it to pass the message on, and the default branch
    // clears it for every unlisted message.
    BOOL bHandled = TRUE;
    switch (uMsg) {
        case WM_CREATE:
            lRes = OnCreate(uMsg, wParam, lParam, bHandled);
            break;
        case WM_CLOSE:
            lRes = OnClose(uMsg, wParam, lParam, bHandled);
            break;
        case WM_DESTROY:
            lRes = OnDestroy(uMsg, wParam, lParam, bHandled);
            break;
        case WM_NCACTIVATE:
            lRes = OnNcActivate(uMsg, wParam, lParam, bHandled);
            break;
        case WM_NCCALCSIZE:
            lRes = OnNcCalcSize(uMsg, wParam, lParam, bHandled);
            break;
        case WM_NCPAINT:
            lRes = OnNcPaint(uMsg, wParam, lParam, bHandled);
            break;
        case WM_NCHITTEST:
            lRes = OnNcHitTest(uMsg, wParam, lParam, bHandled);
            break;
        case WM_GETMINMAXINFO:
            lRes = OnGetMinMaxInfo(uMsg, wParam, lParam, bHandled);
            break;
        case WM_SIZE:
            lRes = OnSize(uMsg, wParam, lParam, bHandled);
            break;
        case WM_SYSCOMMAND:
            lRes = OnSysCommand(uMsg, wParam, lParam, bHandled);
            break;
        case WM_LBUTTONDOWN:
            lRes = OnLButtonDown(uMsg, wParam, lParam, bHandled);
            break;
        default:
            bHandled = FALSE;
            break;
    }
    if (bHandled) return lRes;
    // The order is handler first, then the paint manager, then the default window procedure.
    if (m_PaintManager.MessageHandler(uMsg, wParam, lParam, lRes)) return lRes;
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}
