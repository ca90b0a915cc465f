// Controls that hold other controls. CContainerUI owns its items: Remove destroys them. The layouts line
// their items up side by side (CHorizontalLayoutUI) or one below the other (CVerticalLayoutUI).
#pragma once

#include <vector>

#include "control_ui.h"

class CContainerUI : public CControlUI {
public:
    CContainerUI();
    ~CContainerUI() override;
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR pstrName) override;

    CControlUI* GetItemAt(int iIndex) const;
    int GetCount() const { return static_cast<int>(m_items.size()); }
    bool Add(CControlUI* pControl);
    // Inserts at 0..GetCount(); false (and the control stays the caller's) for any other index.
    bool AddAt(CControlUI* pControl, int iIndex);
    // Takes the control out and destroys it with the controls laid over it; while an event or notification of
    // the window is running the delete waits until it has returned, so a control may remove itself from
    // there.
    bool Remove(CControlUI* pControl);

    void SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit = true) override;
    void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;
    void SetPos(RECT rc) override;
    void ForEachInTree(const std::function<void(CControlUI*)>& visit) override;
    CControlUI* FindByName(LPCTSTR pstrName) override;
    CControlUI* FindAt(POINT pt) override;

    RECT GetInset() const { return m_rcInset; }
    void SetInset(RECT rcInset);
    int GetChildPadding() const { return m_iChildPadding; }
    void SetChildPadding(int iPadding);

protected:
    void PaintChildren(HDC hDC, const RECT& rcPaint) override;
    RECT InnerRect() const;
    // Lays the items out in a row (horizontal) or a column, the way both layouts do.
    void LayOutLine(bool horizontal);

    std::vector<CControlUI*> m_items;
    RECT m_rcInset = {0, 0, 0, 0};
    int m_iChildPadding = 0;
};

class CHorizontalLayoutUI : public CContainerUI {
public:
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR pstrName) override;
    void SetPos(RECT rc) override;
};

class CVerticalLayoutUI : public CContainerUI {
public:
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR pstrName) override;
    void SetPos(RECT rc) override;
};
