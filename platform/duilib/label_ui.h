// Controls that show a text: CLabelUI on one line, CTextUI wrapped over several.
#pragma once

#include "control_ui.h"

// Single-line text control. Its style, color and padding are read only when PaintText runs.
class CLabelUI : public CControlUI {
public:
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR pstrName) override;
    void SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) override;
    void PaintText(HDC hDC) override;

    void SetTextStyle(UINT uStyle);
    UINT GetTextStyle() const { return m_uTextStyle; }
    void SetTextColor(DWORD dwTextColor);
    DWORD GetTextColor() const { return m_dwTextColor; }
    void SetTextPadding(RECT rc);
    RECT GetTextPadding() const { return m_rcTextPadding; }

protected:
    // DrawText honors DT_VCENTER only together with DT_SINGLELINE, which is why this default
    // centers vertically.
    UINT m_uTextStyle = DT_LEFT | DT_VCENTER | DT_SINGLELINE;
    // The format is 0xAARRGGBB. PaintText ignores the alpha byte.
    DWORD m_dwTextColor = 0xFF000000;
    // These are insets from each edge of the item rectangle, subtracted before drawing.
    RECT m_rcTextPadding = {0, 0, 0, 0};
};

class CTextUI : public CLabelUI {
public:
    CTextUI();
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR pstrName) override;
};
