// The layered dialog's button: an image per state, with its caption drawn over it.
#pragma once

#include "translucent_wnd.h"

#include <memory>

class CTranslucentButton : public CTranslucentWnd {
public:
    CTranslucentButton();
    ~CTranslucentButton() override;

    void Render(Gdiplus::Graphics* graphics) override;
    // Hover (pressed or not) before disabled before checked before normal; an empty slot shows the normal
    // image. A change of image asks for one composition.
    void UpdateState() override;

protected:
    afx_msg void OnMouseMove(UINT nFlags, CPoint point);
    afx_msg void OnMouseHover(UINT nFlags, CPoint point);
    afx_msg void OnMouseLeave();
    afx_msg void OnLButtonDown(UINT nFlags, CPoint point);
    afx_msg void OnLButtonUp(UINT nFlags, CPoint point);
    afx_msg BOOL OnSetCursor(CWnd* pWnd, UINT nHitTest, UINT message);
    DECLARE_MESSAGE_MAP()

    Gdiplus::StringFormat m_textFormat;
    std::unique_ptr<Gdiplus::Font> m_font;
    Gdiplus::SolidBrush m_textBrush;
};
