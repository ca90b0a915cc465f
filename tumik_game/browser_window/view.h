// Every window of the client is driven through these interfaces, never through its class. No interface is
// ever deleted through: each implementing class manages its own lifetime.
#pragma once

#include <windows.h>

class CWnd;

// View kinds: 0 the login view and every view whose kind was never set, 1 a game window (opened from a kind-0
// view), 2 a window opened from a kind-1 or kind-2 view.
enum ViewKind : int {
    VIEW_KIND_LOGIN = 0,
    VIEW_KIND_GAME = 1,
    VIEW_KIND_GAME_CHILD = 2,
};

// Kind of a view whose first browser was opened by a page in a view of openerKind.
int ViewKindForOpener(int openerKind);

class IView {
public:
    virtual HWND GetHWND() = 0;
    virtual void Destroy() = 0;
    virtual void Show(int nCmdShow) = 0;
    virtual int Create(CWnd* parent) = 0;

    int m_viewKind = VIEW_KIND_LOGIN;

protected:
    ~IView() = default;
};
