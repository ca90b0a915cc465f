/*
 * Implements the label and text controls. Skin attribute strings are parsed into a DrawText style,
 * a color and a padding. Each setter stores its value and repaints the control. PaintText draws
 * the text with the manager's default font inside the item rectangle shrunk by the padding.
 * CTextUI only changes the starting style to wrapped, top-aligned text, and it answers its own
 * interface name before deferring to the label.
 */
#include "label_ui.h"

#include "paint_manager_ui.h"
#include "src/attribute_text.h"

using namespace duilib_detail;

LPCTSTR CLabelUI::GetClass() const { return L"LabelUI"; }

LPVOID CLabelUI::GetInterface(LPCTSTR pstrName) {
    if (wcscmp(pstrName, DUI_CTR_LABEL) == 0) return this;
    return CControlUI::GetInterface(pstrName);
}

void CLabelUI::SetTextStyle(UINT uStyle) {
    m_uTextStyle = uStyle;
    Invalidate();
}

void CLabelUI::SetTextColor(DWORD dwTextColor) {
    m_dwTextColor = dwTextColor;
    Invalidate();
}

void CLabelUI::SetTextPadding(RECT rc) {
    m_rcTextPadding = rc;
    Invalidate();
}

void CLabelUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
    if (wcscmp(pstrName, L"align") == 0) {
        // The three horizontal alignment bits are cleared before one is set, so "right" after
        // "center" cannot leave both flags on. Any value other than "center" or "right" falls back
        // to left.
        UINT style = m_uTextStyle & ~(DT_LEFT | DT_CENTER | DT_RIGHT);
        if (wcscmp(pstrValue, L"center") == 0) {
            style |= DT_CENTER;
        } else if (wcscmp(pstrValue, L"right") == 0) {
            style |= DT_RIGHT;
        } else {
            style |= DT_LEFT;
        }
        SetTextStyle(style);
    } else if (wcscmp(pstrName, L"valign") == 0) {
        // Vertical alignment is handled the same way. Any value other than "top" or "bottom"
        // centers the text.
        UINT style = m_uTextStyle & ~(DT_TOP | DT_VCENTER | DT_BOTTOM);
        if (wcscmp(pstrValue, L"top") == 0) {
            style |= DT_TOP;
        } else if (wcscmp(pstrValue, L"bottom") == 0) {
            style |= DT_BOTTOM;
        } else {
            style |= DT_VCENTER;
        }
        SetTextStyle(style);
    } else if (wcscmp(pstrName, L"endellipsis") == 0) {
        SetTextStyle(ParseBool(pstrValue) ? (m_uTextStyle | DT_END_ELLIPSIS)
                                          : (m_uTextStyle & ~DT_END_ELLIPSIS));
    } else if (wcscmp(pstrName, L"textpadding") == 0) {
        SetTextPadding(ParseRect(pstrValue));
    } else if (wcscmp(pstrName, L"textcolor") == 0) {
        SetTextColor(ParseColor(pstrValue));
    } else {
        CControlUI::SetAttribute(pstrName, pstrValue);
    }
}

void CLabelUI::PaintText(HDC hDC) {
    if (m_sText.IsEmpty() || m_pManager == nullptr) return;
    RECT rc = m_rcItem;
    rc.left += m_rcTextPadding.left;
    rc.top += m_rcTextPadding.top;
    rc.right -= m_rcTextPadding.right;
    rc.bottom -= m_rcTextPadding.bottom;
    // Padding can leave no room. For example, a 10-pixel-wide item with left and right padding of
    // 6 gives right <= left, so nothing is drawn.
    if (rc.right <= rc.left || rc.bottom <= rc.top) return;
    HGDIOBJ oldFont = ::SelectObject(hDC, m_pManager->GetDefaultFont());
    int oldMode = ::SetBkMode(hDC, TRANSPARENT);
    // The color is stored as 0xAARRGGBB. The shifts pick red, green and blue for RGB, and the
    // alpha byte is dropped, so the default 0xFF000000 draws black.
    COLORREF oldColor = ::SetTextColor(
        hDC, RGB((m_dwTextColor >> 16) & 0xFF, (m_dwTextColor >> 8) & 0xFF, m_dwTextColor & 0xFF));
    // DT_NOPREFIX makes an ampersand draw as itself instead of underlining the next character.
    // Font, background mode and color are restored afterwards, in reverse order.
    UINT style = m_uTextStyle | DT_NOPREFIX;
    ::DrawTextW(hDC, m_sText, -1, &rc, style);
    ::SetTextColor(hDC, oldColor);
    ::SetBkMode(hDC, oldMode);
    ::SelectObject(hDC, oldFont);
}

// DT_WORDBREAK is set without DT_SINGLELINE, so long text wraps over several lines inside the
// padded rectangle.
CTextUI::CTextUI() { m_uTextStyle = DT_LEFT | DT_TOP | DT_WORDBREAK; }

LPCTSTR CTextUI::GetClass() const { return L"TextUI"; }

LPVOID CTextUI::GetInterface(LPCTSTR pstrName) {
    if (wcscmp(pstrName, DUI_CTR_TEXT) == 0) return this;
    return CLabelUI::GetInterface(pstrName);
}
