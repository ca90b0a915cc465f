// Base of every control of a skin: position, attributes, painting, mouse events and the controls laid over
// it.
#pragma once

#include <windows.h>

#include <functional>
#include <vector>

#include "dui_string.h"

class CPaintManagerUI;
class CControlUI;

#define DUI_CTR_CONTROL (L"Control")
#define DUI_CTR_LABEL (L"Label")
#define DUI_CTR_TEXT (L"Text")
#define DUI_CTR_BUTTON (L"Button")
#define DUI_CTR_OPTION (L"Option")
#define DUI_CTR_CONTAINER (L"Container")
#define DUI_CTR_HORIZONTALLAYOUT (L"HorizontalLayout")
#define DUI_CTR_VERTICALLAYOUT (L"VerticalLayout")

enum EVENTTYPE_UI {
    UIEVENT_MOUSEMOVE = 1,
    UIEVENT_MOUSELEAVE,
    UIEVENT_MOUSEENTER,
    UIEVENT_BUTTONDOWN,
    UIEVENT_BUTTONUP,
    UIEVENT_CANCEL,  // the mouse capture was taken away while a button was held
};

struct TEventUI {
    int Type = 0;
    CControlUI* pSender = nullptr;
    DWORD dwTimestamp = 0;
    POINT ptMouse = {0, 0};
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// Relative float position: each edge as a share of the parent's width or height.
struct TPercentInfo {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};

class CControlUI {
public:
    CControlUI();
    virtual ~CControlUI();
    CControlUI(const CControlUI&) = delete;
    CControlUI& operator=(const CControlUI&) = delete;

    virtual LPCTSTR GetClass() const;
    // The object as the named kind ("Control", "Label", "Button", "Option", "Container", ...), or null.
    virtual LPVOID GetInterface(LPCTSTR pstrName);

    CDuiString GetName() const { return m_sName; }
    void SetName(LPCTSTR pstrName) { m_sName = pstrName; }
    virtual CDuiString GetText() const { return m_sText; }
    virtual void SetText(LPCTSTR pstrText);
    CDuiString GetToolTip() const { return m_sToolTip; }
    void SetToolTip(LPCTSTR pstrText) { m_sToolTip = pstrText; }
    CDuiString GetUserData() const { return m_sUserData; }
    void SetUserData(LPCTSTR pstrText) { m_sUserData = pstrText; }
    LPCTSTR GetBkImage() const { return m_sBkImage; }
    void SetBkImage(LPCTSTR pStrImage);
    DWORD GetBkColor() const { return m_dwBackColor; }
    void SetBkColor(DWORD dwBackColor);

    CPaintManagerUI* GetManager() const { return m_pManager; }
    // The container that holds this control, or the control it is laid over.
    CControlUI* GetParent() const { return m_pParent; }
    virtual void SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit = true);

    const RECT& GetPos() const { return m_rcItem; }
    virtual void SetPos(RECT rc);
    SIZE GetFixedXY() const { return m_cXY; }
    void SetFixedXY(SIZE szXY);
    int GetFixedWidth() const { return m_cxyFixed.cx; }
    void SetFixedWidth(int cx);
    int GetFixedHeight() const { return m_cxyFixed.cy; }
    void SetFixedHeight(int cy);
    int GetMinWidth() const { return m_cxyMin.cx; }
    void SetMinWidth(int cx);
    int GetMaxWidth() const { return m_cxyMax.cx; }
    void SetMaxWidth(int cx);
    int GetMinHeight() const { return m_cxyMin.cy; }
    void SetMinHeight(int cy);
    int GetMaxHeight() const { return m_cxyMax.cy; }
    void SetMaxHeight(int cy);
    bool IsFloat() const { return m_bFloat; }
    void SetFloat(bool bFloat);
    TPercentInfo GetFloatPercent() const { return m_piFloatPercent; }
    void SetFloatPercent(TPercentInfo piFloatPercent);

    virtual bool IsVisible() const { return m_bVisible; }
    virtual void SetVisible(bool bVisible = true);
    virtual bool IsEnabled() const { return m_bEnabled; }
    virtual void SetEnabled(bool bEnable = true);
    virtual bool IsMouseEnabled() const { return m_bMouseEnabled; }
    virtual void SetMouseEnabled(bool bEnable = true) { m_bMouseEnabled = bEnable; }

    // Lays a control over this one: it is owned, painted above and hit first, and reports this one as parent.
    void SetCover(CControlUI* pControl);
    int GetCoverCount() const { return static_cast<int>(m_covers.size()); }
    CControlUI* GetCoverAt(int iIndex) const;

    virtual bool Activate();

    virtual void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue);
    // name="value" pairs, each followed by one blank; parsing stops at the first pair that breaks the form.
    void SetAttributeList(LPCTSTR pstrList);

    // Size wanted inside the available space; 0 in a dimension means "stretch".
    virtual SIZE EstimateSize(SIZE szAvailable);

    // Tree walks of the manager: this control, its children and the controls laid over it.
    virtual void ForEachInTree(const std::function<void(CControlUI*)>& visit);
    virtual CControlUI* FindByName(LPCTSTR pstrName);
    // Topmost visible, mouse-enabled control under the point.
    virtual CControlUI* FindAt(POINT pt);

    virtual void DoEvent(TEventUI& event);
    virtual void DoPaint(HDC hDC, const RECT& rcPaint);
    virtual void PaintBkColor(HDC hDC);
    virtual void PaintBkImage(HDC hDC);
    virtual void PaintStatusImage(HDC hDC);
    virtual void PaintText(HDC hDC);

    void Invalidate();
    void NeedUpdate();
    void NeedParentUpdate();

    // Draws an image text ("file='x.png'" or a bare path) stretched over the control; false when it can't be
    // loaded.
    bool DrawImage(HDC hDC, LPCTSTR pStrImage);
    // Position of a floating control laid out inside rcParent.
    static RECT FloatRect(CControlUI* pControl, const RECT& rcParent);

protected:
    virtual void PaintChildren(HDC hDC, const RECT& rcPaint);
    void LayoutCovers();

    CPaintManagerUI* m_pManager = nullptr;
    CControlUI* m_pParent = nullptr;
    CDuiString m_sName;
    CDuiString m_sText;
    CDuiString m_sToolTip;
    CDuiString m_sUserData;
    CDuiString m_sBkImage;
    DWORD m_dwBackColor = 0;
    RECT m_rcItem = {0, 0, 0, 0};
    SIZE m_cXY = {0, 0};
    SIZE m_cxyFixed = {0, 0};
    SIZE m_cxyMin = {0, 0};
    SIZE m_cxyMax = {9999, 9999};
    bool m_bFloat = false;
    TPercentInfo m_piFloatPercent;
    bool m_bVisible = true;
    bool m_bEnabled = true;
    bool m_bMouseEnabled = true;
    bool m_bCover = false;  // the "cover" attribute: the control is meant to be laid over another
    std::vector<CControlUI*> m_covers;
};
