/*
 * Test harness around a real DirectUI window. `Open` creates and paints the window. `Notify`,
 * `ResponseDefaultKeyEvent`, `InitWindow` and `OnFinalMessage` record what reached it in public
 * fields, and optional hooks let a test add behaviour or custom controls. The free helpers post
 * mouse messages to the window and then drain the thread's queue with `Pump`, so each helper
 * returns only after the input has been handled. `Layout` and `Center` turn a laid-out control
 * into a client point for those helpers.
 */
#include "dui_test_window.h"

#include <windowsx.h>

#include "test_env.h"

namespace dui_test {

bool TestWindow::Open(int width, int height, int x, int y, DWORD exStyle) {
    // Counts every `Open` in the process, so each window gets a distinct title, e.g. the second
    // window opened by process 42 is titled "KelDuiTest-42-2".
    static int serial = 0;
    wchar_t title[64];
    swprintf(title, 64, L"KelDuiTest-%lu-%d", ::GetCurrentProcessId(), ++serial);
    if (Create(nullptr, title, WS_VISIBLE | WS_OVERLAPPEDWINDOW, exStyle, x, y, width, height) == nullptr)
        return false;
    // Paints and drains the queue so that controls have positions before the caller reads them
    // with `Center` or `GetPos`.
    Layout(m_hWnd);
    return true;
}

void TestWindow::Destroy() {
    if (m_hWnd != nullptr) ::DestroyWindow(m_hWnd);
    // Runs after `DestroyWindow` so that the final messages, and with them `OnFinalMessage`, are
    // handled before `Destroy` returns.
    Pump();
}

void TestWindow::InitWindow() { initWindowRan = true; }

void TestWindow::Notify(TNotifyUI& msg) {
    // The entry is copied before the hook runs, so the sender's name is kept even when `onNotify`
    // removes that control. A notification without a sender is logged with an empty sender name.
    notified.push_back(Notified{msg.sType.GetData(), msg.pSender ? msg.pSender->GetName().GetData() : L"",
                                msg.wParam, msg.lParam});
    if (onNotify) onNotify(msg);
    WindowImplBase::Notify(msg);
}

void TestWindow::OnFinalMessage(HWND hWnd) {
    WindowImplBase::OnFinalMessage(hWnd);
    finalMessageRan = true;
}

LRESULT TestWindow::ResponseDefaultKeyEvent(WPARAM wParam) {
    keys.push_back(wParam);
    return WindowImplBase::ResponseDefaultKeyEvent(wParam);
}

CControlUI* TestWindow::CreateControl(LPCTSTR pstrClass) {
    // Without a hook no class is created here.
    return onCreateControl ? onCreateControl(pstrClass) : nullptr;
}

int TestWindow::CountNotified(const wchar_t* type, const wchar_t* sender) const {
    int n = 0;
    for (const Notified& item : notified) {
        // A null `sender` matches every sender, so `CountNotified(L"click")` counts clicks from
        // all controls.
        if (item.type == type && (sender == nullptr || item.sender == sender)) ++n;
    }
    return n;
}

void Pump(unsigned ms) {
    DWORD start = ::GetTickCount();
    for (;;) {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        // `DWORD` subtraction wraps, so the elapsed time stays right across a tick-count rollover.
        // With the default `ms` of 0 the test is always true, so the queue is drained once and the
        // loop ends.
        if (::GetTickCount() - start >= ms) break;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

void Layout(HWND hWnd) {
    ::UpdateWindow(hWnd);
    Pump();
}

POINT Center(CControlUI* control) {
    const RECT& rc = control->GetPos();
    // Integer division truncates, e.g. left 10 and right 35 give x = 22.
    POINT pt = {(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    return pt;
}

void Press(HWND hWnd, POINT pt) {
    ::PostMessageW(hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(pt.x, pt.y));
    ::PostMessageW(hWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(pt.x, pt.y));
    // The move is posted before the press so that the window sees the pointer at `pt` before the
    // button goes down.
    Pump();
}

void MoveHeld(HWND hWnd, POINT pt) {
    ::PostMessageW(hWnd, WM_MOUSEMOVE, MK_LBUTTON,
                   MAKELPARAM(static_cast<WORD>(pt.x), static_cast<WORD>(pt.y)));
    Pump();
}

void Release(HWND hWnd, POINT pt) {
    ::PostMessageW(hWnd, WM_LBUTTONUP, 0, MAKELPARAM(static_cast<WORD>(pt.x), static_cast<WORD>(pt.y)));
    Pump();
}

void Click(HWND hWnd, POINT pt) {
    Press(hWnd, pt);
    Release(hWnd, pt);
}

std::wstring SkinDir() { return kel_test::ExecutableDir() + L"\\skin\\"; }

}  // namespace dui_test
