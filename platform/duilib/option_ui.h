// A button that stays selected; options of one group select exclusively. An option is also a drag source:
// dragged beyond the system's drag distance it reports "dragstart" on every move and "dragend" on release.
#pragma once

#include "button_ui.h"

#define UISTATE_SELECTED 0x00000020

class COptionUI : public CButtonUI {
public:
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR pstrName) override;
    void SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit = true) override;
    void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;
    void DoEvent(TEventUI& event) override;
    void PaintStatusImage(HDC hDC) override;
    // "click", then selects: in a group the option becomes the selected one, without a group it toggles.
    bool Activate() override;

    LPCTSTR GetGroup() const { return m_sGroupName; }
    void SetGroup(LPCTSTR pStrGroupName);
    bool IsSelected() const { return m_bSelected; }
    // Selecting deselects the rest of the group and reports "selectchanged"; nothing happens without a
    // change.
    void Selected(bool bSelected);
    void SetSelectedImage(LPCTSTR pStrImage);

private:
    // lParam of the drag notifications: the cursor relative to the window's top-left corner, 16-bit signed
    // words.
    LPARAM DragPosition(POINT ptClient) const;

    CDuiString m_sGroupName;
    bool m_bSelected = false;
    CDuiString m_sSelectedImage;
    POINT m_ptDragStart = {0, 0};
    bool m_bDragging = false;
};
