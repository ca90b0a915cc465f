/*
 * Implements the option control, covering selection with exclusive groups held by the paint
 * manager, and dragging. A group name is registered with the manager when the option is attached,
 * and SetGroup moves the registration when the name changes. Selected walks the group to deselect
 * the other members and then sends "selectchanged". DoEvent watches a captured press for movement
 * past the system drag threshold. From then on it reports drag notifications, positioned by
 * DragPosition, in place of the button's own handling.
 */
#include "option_ui.h"

#include <cstdlib>

#include "paint_manager_ui.h"
#include "src/attribute_text.h"

LPCTSTR COptionUI::GetClass() const { return L"OptionUI"; }

LPVOID COptionUI::GetInterface(LPCTSTR pstrName) {
    if (wcscmp(pstrName, DUI_CTR_OPTION) == 0) return this;
    return CButtonUI::GetInterface(pstrName);
}

void COptionUI::SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit) {
    CButtonUI::SetManager(pManager, pParent, bInit);
    // Registration happens only on init and only with a non-empty name, so an option without a
    // group never appears in the manager's group map.
    if (bInit && pManager != nullptr && !m_sGroupName.IsEmpty()) pManager->AddOptionGroup(m_sGroupName, this);
}

void COptionUI::SetGroup(LPCTSTR pStrGroupName) {
    CDuiString group(pStrGroupName);
    // An unchanged name keeps the current registration and skips a remove and re-add.
    if (group == m_sGroupName) return;
    // The option is unregistered under its old name first. Otherwise the manager's old group would
    // keep pointing at it.
    if (m_pManager != nullptr && !m_sGroupName.IsEmpty()) m_pManager->RemoveOptionGroup(m_sGroupName, this);
    m_sGroupName = group;
    if (m_pManager != nullptr && !m_sGroupName.IsEmpty()) m_pManager->AddOptionGroup(m_sGroupName, this);
}

void COptionUI::SetSelectedImage(LPCTSTR pStrImage) {
    m_sSelectedImage = pStrImage;
    Invalidate();
}

void COptionUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
    if (wcscmp(pstrName, L"group") == 0) {
        SetGroup(pstrValue);
    } else if (wcscmp(pstrName, L"selected") == 0) {
        Selected(duilib_detail::ParseBool(pstrValue));
    } else if (wcscmp(pstrName, L"selectedimage") == 0) {
        SetSelectedImage(pstrValue);
    } else {
        CButtonUI::SetAttribute(pstrName, pstrValue);
    }
}

void COptionUI::Selected(bool bSelected) {
    if (m_bSelected == bSelected) return;
    m_bSelected = bSelected;
    if (m_bSelected) {
        m_uButtonState |= UISTATE_SELECTED;
    } else {
        m_uButtonState &= ~UISTATE_SELECTED;
    }
    Invalidate();
    // Deselecting reports nothing. Only the option that becomes selected sends "selectchanged",
    // and it does so after the others in its group are cleared.
    if (m_pManager == nullptr || !m_bSelected) return;
    if (!m_sGroupName.IsEmpty()) {
        // A copy: a notification below may change the group.
        std::vector<CControlUI*>* group = m_pManager->GetOptionGroup(m_sGroupName);
        std::vector<CControlUI*> members = group ? *group : std::vector<CControlUI*>();
        for (CControlUI* member : members) {
            // Members that are already unselected return at once from Selected(false). The cast
            // relies on the group holding options, which is what SetManager and SetGroup add.
            if (member != this) static_cast<COptionUI*>(member)->Selected(false);
        }
    }
    m_pManager->SendNotify(this, DUI_MSGTYPE_SELECTCHANGED);
}

bool COptionUI::Activate() {
    // When the button's own activation fails, the selection stays as it is.
    if (!CButtonUI::Activate()) return false;
    if (!m_sGroupName.IsEmpty()) {
        // In a group, a click never deselects, so a selected option stays selected. Without a
        // group, each click flips the state.
        Selected(true);
    } else {
        Selected(!m_bSelected);
    }
    return true;
}

LPARAM COptionUI::DragPosition(POINT ptClient) const {
    POINT pt = ptClient;
    RECT rcWindow = {0, 0, 0, 0};
    HWND hWnd = m_pManager->GetPaintWindow();
    ::ClientToScreen(hWnd, &pt);
    ::GetWindowRect(hWnd, &rcWindow);
    // The result is the screen point minus the window frame's corner. For example, a cursor at
    // screen (130,220) in a window whose frame starts at (100,200) gives (30,20). The result goes
    // negative left of or above the window.
    int x = pt.x - rcWindow.left;
    int y = pt.y - rcWindow.top;
    // Each coordinate is cut to a signed 16-bit word, so negative offsets survive packing and read
    // back with GET_X_LPARAM and GET_Y_LPARAM.
    return MAKELPARAM(static_cast<WORD>(static_cast<short>(x)), static_cast<WORD>(static_cast<short>(y)));
}

void COptionUI::DoEvent(TEventUI& event) {
    switch (event.Type) {
        case UIEVENT_BUTTONDOWN:
            // A press records the start point and ends any earlier drag. The button still handles
            // the press below.
            m_ptDragStart = event.ptMouse;
            m_bDragging = false;
            break;
        case UIEVENT_MOUSEMOVE:
            if ((m_uButtonState & UISTATE_CAPTURED) != 0 && m_pManager != nullptr) {
                // Dragging starts only while captured, once the cursor has moved more than
                // SM_CXDRAG horizontally or SM_CYDRAG vertically from the press. For example, with
                // a threshold of 4, a move of 5 pixels starts it and a move of 4 does not.
                if (!m_bDragging &&
                    (std::abs(event.ptMouse.x - m_ptDragStart.x) > ::GetSystemMetrics(SM_CXDRAG) ||
                     std::abs(event.ptMouse.y - m_ptDragStart.y) > ::GetSystemMetrics(SM_CYDRAG))) {
                    m_bDragging = true;
                }
                // While dragging, every move sends "dragstart" and returns before
                // CButtonUI::DoEvent, so the button never sees these moves.
                if (m_bDragging) {
                    m_uButtonState &= ~UISTATE_PUSHED;
                    m_pManager->SendNotify(this, DUI_MSGTYPE_DRAGSTART, 0, DragPosition(event.ptMouse));
                    return;
                }
            }
            break;
        case UIEVENT_BUTTONUP:
        case UIEVENT_CANCEL:
            // A drag ends on release or on cancel. Both clear the pushed and captured bits and
            // return before the button's own release handling runs.
            if (m_bDragging) {
                m_bDragging = false;
                m_uButtonState &= ~(UISTATE_PUSHED | UISTATE_CAPTURED);
                Invalidate();
                if (m_pManager == nullptr) return;
                // Released outside the window: the drop asks for the tab to leave it.
                WPARAM tearOff = 0;
                if (event.Type == UIEVENT_BUTTONUP) {
                    POINT pt = event.ptMouse;
                    RECT rcWindow = {0, 0, 0, 0};
                    ::ClientToScreen(m_pManager->GetPaintWindow(), &pt);
                    ::GetWindowRect(m_pManager->GetPaintWindow(), &rcWindow);
                    // tearOff is 1 only for a release whose screen point lies outside the window
                    // rectangle. A cancel always reports 0.
                    tearOff = ::PtInRect(&rcWindow, pt) ? 0 : 1;
                }
                m_pManager->SendNotify(this, DUI_MSGTYPE_DRAGEND, tearOff, DragPosition(event.ptMouse));
                return;
            }
            break;
        default:
            break;
    }
    CButtonUI::DoEvent(event);
}

void COptionUI::PaintStatusImage(HDC hDC) {
    // The button's images are used when the option is unselected, when no selected image is set,
    // or when drawing that image fails.
    if (m_bSelected && !m_sSelectedImage.IsEmpty() && DrawImage(hDC, m_sSelectedImage)) return;
    CButtonUI::PaintStatusImage(hDC);
}
