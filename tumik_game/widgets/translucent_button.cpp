/*
 * Turns mouse messages into the hover, pressed and checked flags and picks one state image from
 * them. Each change of image asks the listener for one composition of the dialog. Render then
 * draws the chosen image, with the window caption centred over it, at the widget's place in the
 * parent's client coordinates. Hover comes from TrackMouseEvent, armed on the first move and again
 * after each leave.
 */
#include "translucent_button.h"

BEGIN_MESSAGE_MAP(CTranslucentButton, CTranslucentWnd)
    ON_WM_MOUSEMOVE()
    ON_WM_MOUSEHOVER()
    ON_WM_MOUSELEAVE()
    ON_WM_LBUTTONDOWN()
    ON_WM_LBUTTONUP()
    ON_WM_SETCURSOR()
END_MESSAGE_MAP()

CTranslucentButton::CTranslucentButton()
    : m_textFormat(0, LANG_NEUTRAL),
      m_font(new Gdiplus::Font(L"Arial", 12, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint)),
      m_textBrush(Gdiplus::Color(255, 0, 0, 0)) {
    m_textFormat.SetAlignment(Gdiplus::StringAlignmentCenter);
    m_textFormat.SetLineAlignment(Gdiplus::StringAlignmentCenter);
    m_images.resize(kSlotCount, nullptr);
}

CTranslucentButton::~CTranslucentButton() = default;

void CTranslucentButton::UpdateState() {
    Gdiplus::Image* chosen;
    if (m_hover)
        chosen = m_pressed ? m_images[kPressed] : m_images[kHover];
    else if (m_disabled)
        chosen = m_images[kDisabled];
    else if (m_checked)
        chosen = m_images[kChecked];
    else
        chosen = m_images[kNormal];
    // An empty slot, for example no hover image, falls back to the normal image, which is itself
    // null before SetImages loads one.
    if (chosen == nullptr) chosen = m_images[kNormal];
    // An unchanged image sends no request, so pressing a button that has no pressed image composes
    // nothing.
    if (chosen == m_currentImage) return;
    m_currentImage = chosen;
    if (m_listener != nullptr) m_listener->OnRenderRequest(this);
}

void CTranslucentButton::Render(Gdiplus::Graphics* graphics) {
    CRect rect;
    GetWindowRect(&rect);
    ::MapWindowPoints(nullptr, ::GetParent(m_hWnd), reinterpret_cast<LPPOINT>(&rect), 2);
    Gdiplus::RectF box(static_cast<Gdiplus::REAL>(rect.left), static_cast<Gdiplus::REAL>(rect.top),
                       static_cast<Gdiplus::REAL>(rect.Width()), static_cast<Gdiplus::REAL>(rect.Height()));
    if (m_currentImage != nullptr) graphics->DrawImage(m_currentImage, box);
    CString text;
    GetWindowText(text);
    if (!text.IsEmpty() && m_font->IsAvailable())
        graphics->DrawString(text, text.GetLength(), m_font.get(), box, &m_textFormat, &m_textBrush);
}

void CTranslucentButton::OnMouseMove(UINT nFlags, CPoint point) {
    if (!m_tracking) {
        TRACKMOUSEEVENT tme{};
        tme.cbSize = sizeof(tme);
        tme.dwFlags = TME_HOVER | TME_LEAVE;
        tme.hwndTrack = m_hWnd;
        // A hover time of 1 ms makes WM_MOUSEHOVER follow almost at once, so the hover image shows
        // on entry.
        tme.dwHoverTime = 1;
        m_tracking = _TrackMouseEvent(&tme) != FALSE;
    }
    CTranslucentWnd::OnMouseMove(nFlags, point);
}

void CTranslucentButton::OnMouseHover(UINT, CPoint) {
    m_hover = true;
    UpdateState();
}

void CTranslucentButton::OnMouseLeave() {
    m_hover = false;
    m_tracking = false;
    UpdateState();
}

void CTranslucentButton::OnLButtonDown(UINT nFlags, CPoint point) {
    m_pressed = true;
    UpdateState();
    CTranslucentWnd::OnLButtonDown(nFlags, point);
}

void CTranslucentButton::OnLButtonUp(UINT nFlags, CPoint point) {
    m_pressed = false;
    CRect client;
    GetClientRect(&client);
    if (client.PtInRect(point)) {
        // The whole low byte is compared, so BS_LEFTTEXT check boxes do not count as check styles.
        DWORD type = GetStyle() & 0xFF;
        if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON ||
            type == BS_AUTORADIOBUTTON)
            m_checked = !m_checked;
        else
            m_checked = false;
    } else {
        // A release outside the widget never toggles the checked flag; hover is cleared here
        // because the pointer has left.
        m_hover = false;
    }
    UpdateState();
    CTranslucentWnd::OnLButtonUp(nFlags, point);
}

BOOL CTranslucentButton::OnSetCursor(CWnd*, UINT, UINT) {
    ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
    return TRUE;
}
