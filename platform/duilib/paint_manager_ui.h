// Per-window engine of the DirectUI layer: holds the control tree, lays it out and paints it, turns mouse
// messages into control events, and delivers notifications to the window.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "control_ui.h"
#include "notify_ui.h"

namespace Gdiplus {
class Bitmap;
}

class CPaintManagerUI {
public:
    CPaintManagerUI();
    ~CPaintManagerUI();
    CPaintManagerUI(const CPaintManagerUI&) = delete;
    CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

    // Process-wide: the module whose window classes the layer registers, and the folder skins and images come
    // from.
    static void SetInstance(HINSTANCE hInst);
    static HINSTANCE GetInstance();
    static CDuiString GetInstancePath();
    static void SetResourcePath(LPCTSTR pStrPath);
    static const CDuiString& GetResourcePath();

    void Init(HWND hWnd);
    HWND GetPaintWindow() const { return m_hWndPaint; }

    // Takes ownership of the tree; the previous one is destroyed.
    bool AttachDialog(CControlUI* pControl);
    CControlUI* GetRoot() const { return m_pRoot; }
    // Gives a control tree this manager and its parent (containers and covers do this when they take a
    // control).
    void InitControls(CControlUI* pControl, CControlUI* pParent);
    // Forgets every reference to the controls of this tree (hover, pressed, groups), before they are
    // destroyed.
    void ReapObjects(CControlUI* pControl);
    // Destroys a control once no event or notification of this manager is running; at once when none is.
    void AddDelayedCleanup(CControlUI* pControl);

    CControlUI* FindControl(LPCTSTR pstrName) const;
    CControlUI* FindControl(POINT pt) const;

    void SetMinInfo(int cx, int cy);
    SIZE GetMinInfo() const { return m_szMinWindow; }
    void SetCaptionRect(RECT& rcCaption) { m_rcCaption = rcCaption; }
    RECT& GetCaptionRect() { return m_rcCaption; }
    void SetSizeBox(RECT& rcSizeBox) { m_rcSizeBox = rcSizeBox; }
    RECT& GetSizeBox() { return m_rcSizeBox; }
    HFONT GetDefaultFont();

    bool AddNotifier(INotifyUI* pControl);
    bool RemoveNotifier(INotifyUI* pControl);
    void SendNotify(CControlUI* pControl, LPCTSTR pstrMessage, WPARAM wParam = 0, LPARAM lParam = 0);
    bool AddMessageFilter(IMessageFilterUI* pFilter);
    bool RemoveMessageFilter(IMessageFilterUI* pFilter);

    bool AddOptionGroup(LPCTSTR pStrGroupName, CControlUI* pControl);
    std::vector<CControlUI*>* GetOptionGroup(LPCTSTR pStrGroupName);
    void RemoveOptionGroup(LPCTSTR pStrGroupName, CControlUI* pControl);

    void NeedUpdate();
    void Invalidate(const RECT& rcItem);
    // Draws an image file (relative to the resource path, or absolute) stretched over rcDest.
    bool DrawImageFile(HDC hDC, const RECT& rcDest, LPCTSTR pStrFile);

    // Handles a window message for the controls; true when it is consumed (lRes is then the answer).
    bool MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);

private:
    friend class CBusyScope;
    void EnterBusy() { ++m_nBusy; }
    void LeaveBusy();
    void DispatchEvent(CControlUI* pControl, int type, POINT pt, WPARAM wParam);
    void ShowToolTip(CControlUI* pControl, POINT pt);
    void HideToolTip();
    void Paint();
    Gdiplus::Bitmap* LoadImageFile(LPCTSTR pStrFile);

    HWND m_hWndPaint = nullptr;
    CControlUI* m_pRoot = nullptr;
    CControlUI* m_pEventHover = nullptr;
    CControlUI* m_pEventClick = nullptr;
    bool m_bMouseTracking = false;
    bool m_bUpdateNeeded = false;
    int m_nBusy = 0;
    SIZE m_szMinWindow = {0, 0};
    RECT m_rcCaption = {0, 0, 0, 0};
    RECT m_rcSizeBox = {0, 0, 0, 0};
    HFONT m_hDefaultFont = nullptr;
    HWND m_hwndTooltip = nullptr;
    CDuiString m_sToolTipText;
    std::vector<INotifyUI*> m_aNotifiers;
    std::vector<IMessageFilterUI*> m_aMessageFilters;
    std::vector<CControlUI*> m_aDelayedCleanup;
    std::map<std::wstring, std::vector<CControlUI*>> m_mOptionGroup;
    std::map<std::wstring, Gdiplus::Bitmap*> m_mImageHash;
};
