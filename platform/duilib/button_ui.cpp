/*
 * Turns a label into a clickable control. DoEvent keeps hover, press and capture as bits of
 * m_uButtonState, and PaintStatusImage picks the image to draw from those bits. A release over the
 * control calls Activate, which sends a click notification through the paint manager. Each image
 * setter invalidates the control so the new look is painted at once.
 */
#include "button_ui.h"

#include "paint_manager_ui.h"

LPCTSTR CButtonUI::GetClass() const { return L"ButtonUI"; }

LPVOID CButtonUI::GetInterface(LPCTSTR pstrName) {
    if (wcscmp(pstrName, DUI_CTR_BUTTON) == 0) return this;
    return CLabelUI::GetInterface(pstrName);
}

void CButtonUI::SetNormalImage(LPCTSTR pStrImage) {
    m_sNormalImage = pStrImage;
    Invalidate();
}

void CButtonUI::SetHotImage(LPCTSTR pStrImage) {
    m_sHotImage = pStrImage;
    Invalidate();
}

void CButtonUI::SetPushedImage(LPCTSTR pStrImage) {
    m_sPushedImage = pStrImage;
    Invalidate();
}

void CButtonUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
    if (wcscmp(pstrName, L"normalimage") == 0) {
        SetNormalImage(pstrValue);
    } else if (wcscmp(pstrName, L"hotimage") == 0) {
        SetHotImage(pstrValue);
    } else if (wcscmp(pstrName, L"pushedimage") == 0) {
        SetPushedImage(pstrValue);
    } else {
        CLabelUI::SetAttribute(pstrName, pstrValue);
    }
}

bool CButtonUI::Activate() {
    // When the base Activate refuses, no click is sent. With no paint manager the button still
    // reports success but notifies no one.
    if (!CControlUI::Activate()) return false;
    if (m_pManager != nullptr) m_pManager->SendNotify(this, DUI_MSGTYPE_CLICK);
    return true;
}

void CButtonUI::DoEvent(TEventUI& event) {
    switch (event.Type) {
        case UIEVENT_MOUSEENTER:
            if (IsEnabled()) {
                m_uButtonState |= UISTATE_HOT;
                Invalidate();
            }
            break;
        case UIEVENT_MOUSELEAVE:
            // Hot is cleared on leave even for a disabled button, so a button disabled while
            // hovered does not stay hot.
            m_uButtonState &= ~UISTATE_HOT;
            Invalidate();
            break;
        case UIEVENT_BUTTONDOWN:
            // A press outside m_rcItem, or on a disabled button, sets no capture, so the later
            // release sends nothing.
            if (::PtInRect(&m_rcItem, event.ptMouse) && IsEnabled()) {
                m_uButtonState |= UISTATE_PUSHED | UISTATE_CAPTURED;
                Invalidate();
            }
            break;
        case UIEVENT_MOUSEMOVE:
            // While captured, the pushed look follows whether the pointer is inside, so dragging
            // out and back in restores it.
            if ((m_uButtonState & UISTATE_CAPTURED) != 0) {
                if (::PtInRect(&m_rcItem, event.ptMouse)) {
                    m_uButtonState |= UISTATE_PUSHED;
                } else {
                    m_uButtonState &= ~UISTATE_PUSHED;
                }
                Invalidate();
            }
            break;
        case UIEVENT_BUTTONUP:
            if ((m_uButtonState & UISTATE_CAPTURED) != 0) {
                // The hit is tested before the state bits are cleared. A release outside the
                // control drops the capture without a click.
                bool click = ::PtInRect(&m_rcItem, event.ptMouse) != FALSE;
                m_uButtonState &= ~(UISTATE_PUSHED | UISTATE_CAPTURED);
                Invalidate();
                if (click) Activate();
            }
            break;
        case UIEVENT_CANCEL:
            m_uButtonState &= ~(UISTATE_PUSHED | UISTATE_CAPTURED);
            Invalidate();
            break;
        default:
            break;
    }
}

void CButtonUI::PaintStatusImage(HDC hDC) {
    // A state without an image of its own shows the normal image.
    if ((m_uButtonState & UISTATE_PUSHED) != 0 && !m_sPushedImage.IsEmpty() && DrawImage(hDC, m_sPushedImage))
        return;
    if ((m_uButtonState & UISTATE_HOT) != 0 && !m_sHotImage.IsEmpty() && DrawImage(hDC, m_sHotImage)) return;
    if (!m_sNormalImage.IsEmpty()) DrawImage(hDC, m_sNormalImage);
}
