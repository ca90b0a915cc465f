/*
 * Keeps the state shared by widgets drawn into a layered dialog: the owned state images, the
 * current image, and the disabled, visible and mouse flags. The flags are seeded from the window
 * style when the control is subclassed and kept in step by WM_ENABLE and UpdateVisibleFromStyle. A
 * real change asks the listener for a new composition. When a widget takes the focus, it reports
 * this to its parent with WM_TRANSLUCENT_WIDGET_FOCUS.
 */
#include "translucent_wnd.h"

BEGIN_MESSAGE_MAP(CTranslucentWnd, CWnd)
    ON_WM_ENABLE()
    ON_MESSAGE(WM_SETFOCUS, &CTranslucentWnd::OnSetFocusMessage)
END_MESSAGE_MAP()

CTranslucentWnd::CTranslucentWnd()
    : m_listener(nullptr),
      m_disabled(false),
      m_visible(true),
      m_currentImage(nullptr),
      m_hover(false),
      m_pressed(false),
      m_checked(false),
      m_tracking(false) {}

CTranslucentWnd::~CTranslucentWnd() { DisposeImages(); }

void CTranslucentWnd::DisposeImages() {
    // The widget owns every image in its slots. m_currentImage points into these slots, so it is
    // cleared below as well.
    for (Gdiplus::Image*& image : m_images) {
        delete image;
        image = nullptr;
    }
    m_currentImage = nullptr;
}

void CTranslucentWnd::UpdateState() {
    if (m_listener != nullptr) m_listener->OnRenderRequest(this);
}

bool CTranslucentWnd::SetImages(const wchar_t* normal, const wchar_t* disabled, const wchar_t* hover,
                                const wchar_t* pressed, const wchar_t* checked) {
    DisposeImages();
    // The base constructor leaves the vector empty, so the slots are created here before any index
    // is written.
    if (m_images.size() < kSlotCount) m_images.resize(kSlotCount, nullptr);
    Gdiplus::Image* normalImage = normal ? LoadImageFromFile(normal) : nullptr;
    // The images were disposed above, so a failed normal image leaves every slot empty and the
    // current image null.
    if (normalImage == nullptr) return false;
    m_images[kNormal] = normalImage;
    m_images[kHover] = hover ? LoadImageFromFile(hover) : nullptr;
    m_images[kPressed] = pressed ? LoadImageFromFile(pressed) : nullptr;
    m_images[kDisabled] = disabled ? LoadImageFromFile(disabled) : nullptr;
    m_images[kChecked] = checked ? LoadImageFromFile(checked) : nullptr;
    m_currentImage = normalImage;
    if (m_hWnd != nullptr)
        SetWindowPos(nullptr, 0, 0, static_cast<int>(normalImage->GetWidth()),
                     static_cast<int>(normalImage->GetHeight()),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOREDRAW | SWP_NOACTIVATE);
    return true;
}

void CTranslucentWnd::UpdateVisibleFromStyle() {
    bool visible = (GetStyle() & WS_VISIBLE) != 0;
    if (visible == m_visible) return;
    m_visible = visible;
    if (m_listener != nullptr) m_listener->OnRenderRequest(this);
}

void CTranslucentWnd::PreSubclassWindow() {
    CWnd::PreSubclassWindow();
    DWORD style = GetStyle();
    m_disabled = (style & WS_DISABLED) != 0;
    m_visible = (style & WS_VISIBLE) != 0;
}

void CTranslucentWnd::OnEnable(BOOL bEnable) {
    CWnd::OnEnable(bEnable);
    bool disabled = !bEnable;
    if (disabled == m_disabled) return;
    m_disabled = disabled;
    UpdateState();
}

LRESULT CTranslucentWnd::OnSetFocusMessage(WPARAM, LPARAM) {
    LRESULT result = Default();
    if (HWND parent = ::GetParent(m_hWnd)) ::SendMessageW(parent, WM_TRANSLUCENT_WIDGET_FOCUS, 0, 0);
    return result;
}
