// Message-map entries. Each adapts the raw message to the handler's signature, as MFC's handlers take them.
#pragma once

#include "afx/wnd.h"

#ifndef WM_CTLCOLOR
#define WM_CTLCOLOR 0x0019  // the one entry that stands for every WM_CTLCOLOR* message
#endif

// Builds one map entry: the message, three zero fields, and a captureless lambda. The lambda casts
// the target to ThisClass, runs the handler statement passed as the variadic arguments, and
// returns TRUE. ThisClass must name a type visible where the entry expands. The statement may
// write *r to set the message result. The unused parameters are voided so that each entry compiles
// without warnings.
#define AFX_MSG_ENTRY(msg, ...)                                                          \
    {msg, 0, 0, 0, [](CCmdTarget* t, WPARAM wParam, LPARAM lParam, LRESULT* r) -> BOOL { \
         ThisClass* self = static_cast<ThisClass*>(t);                                   \
         (void)self;                                                                     \
         (void)wParam;                                                                   \
         (void)lParam;                                                                   \
         (void)r;                                                                        \
         __VA_ARGS__;                                                                    \
         return TRUE;                                                                    \
     }},

// OnCreate's return value becomes the WM_CREATE result; lParam is read as the CREATESTRUCTW
// pointer.
#define ON_WM_CREATE() \
    AFX_MSG_ENTRY(WM_CREATE, *r = self->OnCreate(reinterpret_cast<LPCREATESTRUCTW>(lParam)))
#define ON_WM_DESTROY() AFX_MSG_ENTRY(WM_DESTROY, self->OnDestroy())
#define ON_WM_NCDESTROY() AFX_MSG_ENTRY(WM_NCDESTROY, self->OnNcDestroy())
#define ON_WM_CLOSE() AFX_MSG_ENTRY(WM_CLOSE, self->OnClose())
// wParam is the size type, and the width and height are lParam's low and high words, cast through
// short.
#define ON_WM_SIZE()                                                                                   \
    AFX_MSG_ENTRY(WM_SIZE, self->OnSize(static_cast<UINT>(wParam), static_cast<short>(LOWORD(lParam)), \
                                        static_cast<short>(HIWORD(lParam))))
// Screen coordinates can be negative, so each word is cast to short: a low word of 0xFFF6 gives
// -10.
#define ON_WM_MOVE()       \
    AFX_MSG_ENTRY(WM_MOVE, \
                  self->OnMove(static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))))
#define ON_WM_PAINT() AFX_MSG_ENTRY(WM_PAINT, self->OnPaint())
// The CDC comes from the thread's temporary map, so the handler must not delete or keep it; the
// handler's result becomes the message result.
#define ON_WM_ERASEBKGND() \
    AFX_MSG_ENTRY(WM_ERASEBKGND, *r = self->OnEraseBkgnd(CDC::FromHandle(reinterpret_cast<HDC>(wParam))))
// The control type is the message being dispatched, read through GetCurrentMessage, minus
// WM_CTLCOLORMSGBOX: WM_CTLCOLOREDIT (0x0133) minus 0x0132 gives 1. The brush the handler returns
// becomes the message result.
#define ON_WM_CTLCOLOR()                                                             \
    AFX_MSG_ENTRY(WM_CTLCOLOR, *r = reinterpret_cast<LRESULT>(self->OnCtlColor(      \
                                   CDC::FromHandle(reinterpret_cast<HDC>(wParam)),   \
                                   CWnd::FromHandle(reinterpret_cast<HWND>(lParam)), \
                                   CWnd::GetCurrentMessage()->message - WM_CTLCOLORMSGBOX)))
#define ON_WM_SYSCOMMAND() AFX_MSG_ENTRY(WM_SYSCOMMAND, self->OnSysCommand(static_cast<UINT>(wParam), lParam))
// The icon handle the handler returns becomes the message result.
#define ON_WM_QUERYDRAGICON() \
    AFX_MSG_ENTRY(WM_QUERYDRAGICON, *r = reinterpret_cast<LRESULT>(self->OnQueryDragIcon()))
#define ON_WM_ENABLE() AFX_MSG_ENTRY(WM_ENABLE, self->OnEnable(static_cast<BOOL>(wParam)))
// CPoint(lParam) splits the signed coordinates; wParam carries the key and button flags.
#define ON_WM_MOUSEMOVE() \
    AFX_MSG_ENTRY(WM_MOUSEMOVE, self->OnMouseMove(static_cast<UINT>(wParam), CPoint(lParam)))
#define ON_WM_MOUSEHOVER() \
    AFX_MSG_ENTRY(WM_MOUSEHOVER, self->OnMouseHover(static_cast<UINT>(wParam), CPoint(lParam)))
#define ON_WM_MOUSELEAVE() AFX_MSG_ENTRY(WM_MOUSELEAVE, self->OnMouseLeave())
#define ON_WM_LBUTTONDOWN() \
    AFX_MSG_ENTRY(WM_LBUTTONDOWN, self->OnLButtonDown(static_cast<UINT>(wParam), CPoint(lParam)))
#define ON_WM_LBUTTONUP() \
    AFX_MSG_ENTRY(WM_LBUTTONUP, self->OnLButtonUp(static_cast<UINT>(wParam), CPoint(lParam)))
// wParam is the window under the cursor, lParam's low word the hit-test code and its high word the
// mouse message; the handler's return becomes the result.
#define ON_WM_SETCURSOR()                                                                                \
    AFX_MSG_ENTRY(WM_SETCURSOR, *r = self->OnSetCursor(CWnd::FromHandle(reinterpret_cast<HWND>(wParam)), \
                                                       LOWORD(lParam), HIWORD(lParam)))

// LRESULT memberFxn(WPARAM, LPARAM)
#define ON_MESSAGE(message, memberFxn) AFX_MSG_ENTRY(message, *r = (self->*(memberFxn))(wParam, lParam))

// void memberFxn(): a command from a menu, an accelerator or a control notification with code 0.
#define ON_COMMAND(id, memberFxn)                                          \
    {WM_COMMAND, CN_COMMAND, static_cast<UINT>(id), static_cast<UINT>(id), \
     [](CCmdTarget* t, WPARAM, LPARAM, LRESULT*) -> BOOL {                 \
         (static_cast<ThisClass*>(t)->*(memberFxn))();                     \
         return TRUE;                                                      \
     }},
// void memberFxn()
#define ON_CONTROL(wNotifyCode, id, memberFxn)                                                 \
    {WM_COMMAND, static_cast<UINT>(wNotifyCode), static_cast<UINT>(id), static_cast<UINT>(id), \
     [](CCmdTarget* t, WPARAM, LPARAM, LRESULT*) -> BOOL {                                     \
         (static_cast<ThisClass*>(t)->*(memberFxn))();                                         \
         return TRUE;                                                                          \
     }},
// Expands to ON_CONTROL with BN_CLICKED as the notification code and id as both ends of the range.
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
// void memberFxn(UINT nID)
#define ON_CONTROL_RANGE(wNotifyCode, id, idLast, memberFxn)                                       \
    {WM_COMMAND, static_cast<UINT>(wNotifyCode), static_cast<UINT>(id), static_cast<UINT>(idLast), \
     [](CCmdTarget* t, WPARAM nID, LPARAM, LRESULT*) -> BOOL {                                     \
         (static_cast<ThisClass*>(t)->*(memberFxn))(static_cast<UINT>(nID));                       \
         return TRUE;                                                                              \
     }},
