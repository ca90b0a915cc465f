// A dialog with per-pixel alpha: its look is composed from a background image and its widgets into one 32-bit
// image and handed to the system with UpdateLayeredWindow.
#pragma once

#include "afxwin.h"

#include "render_listener.h"
#include "app/resource.h"
#include "translucent_wnd.h"

#include <list>

// Posted by OnRenderRequest; each one gives one composition pass.
#define WM_TRANSLUCENT_RENDER (WM_USER + 1)

class CTranslucentDialog : public CDialog, public IRenderListener {
public:
    // Template IDD_TAV_DIALOG without parent; the background may fail to load (1024 x 768 then).
    explicit CTranslucentDialog(const wchar_t* backgroundPath);
    ~CTranslucentDialog() override;

    // One composition pass.
    void Render();
    void OnRenderRequest(CTranslucentWnd* widget) override;

    int GetImageWidth() const { return m_width; }
    int GetImageHeight() const { return m_height; }
    CWnd* GetCompanionWindow() const { return m_companion; }

protected:
    // Called once while the window is created; the dialog owns the result.
    virtual CWnd* CreateCompanionWindow() = 0;
    // The part of the client area (width x height) that the companion covers: all of it unless a derived
    // dialog says otherwise. A window above a layered one hides it wherever the upper one lies under some
    // systems, transparent parts included, so a companion should cover no more than it shows.
    virtual CRect CompanionArea(int width, int height);
    // Called once from OnInitDialog; registers the widgets with RegisterWidget.
    virtual void RegisterWidgets() = 0;
    // The widget reports to this dialog and is drawn after the ones registered before it.
    void RegisterWidget(CTranslucentWnd* widget);
    // Puts the shown companion back above this dialog on the screen after the dialog or a widget took the
    // focus.
    void KeepCompanionAbove();

    BOOL OnInitDialog() override;
    afx_msg int OnCreate(LPCREATESTRUCTW lpCreateStruct);
    afx_msg BOOL OnEraseBkgnd(CDC* pDC);
    afx_msg void OnMove(int x, int y);
    afx_msg void OnSize(UINT nType, int cx, int cy);
    afx_msg void OnLButtonDown(UINT nFlags, CPoint point);
    afx_msg LRESULT OnRenderMessage(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnSetFocusMessage(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnWidgetFocus(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()

    BLENDFUNCTION m_blend;
    Gdiplus::Image* m_background;
    int m_width;
    int m_height;
    CWnd* m_companion;
    std::list<CTranslucentWnd*> m_widgetList;
};
