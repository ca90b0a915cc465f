#include "translucent_dialog.h"

#include <cstring>

BEGIN_MESSAGE_MAP(CTranslucentDialog, CDialog)
    ON_WM_CREATE()
    ON_WM_ERASEBKGND()
    ON_WM_MOVE()
    ON_WM_SIZE()
    ON_WM_LBUTTONDOWN()
    ON_MESSAGE(WM_TRANSLUCENT_RENDER, &CTranslucentDialog::OnRenderMessage)
    ON_MESSAGE(WM_SETFOCUS, &CTranslucentDialog::OnSetFocusMessage)
    ON_MESSAGE(WM_TRANSLUCENT_WIDGET_FOCUS, &CTranslucentDialog::OnWidgetFocus)
END_MESSAGE_MAP()

namespace {
bool UnderWine() {
    static const bool wine =
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}
}  // namespace

CTranslucentDialog::CTranslucentDialog(const wchar_t* backgroundPath)
    : CDialog(IDD_TAV_DIALOG, nullptr),
      m_blend{},
      m_background(LoadImageFromFile(backgroundPath)),
      m_width(1024),
      m_height(768),
      m_companion(nullptr) {
    if (m_background != nullptr) {
        m_width = static_cast<int>(m_background->GetWidth());
        m_height = static_cast<int>(m_background->GetHeight());
    }
}

CTranslucentDialog::~CTranslucentDialog() {
    delete m_companion;
    m_companion = nullptr;
    delete m_background;
    m_background = nullptr;
    m_widgetList.clear();
}

void CTranslucentDialog::RegisterWidget(CTranslucentWnd* widget) {
    widget->SetRenderListener(this);
    m_widgetList.push_back(widget);
}

int CTranslucentDialog::OnCreate(LPCREATESTRUCTW lpCreateStruct) {
    int x = lpCreateStruct->x;
    int y = lpCreateStruct->y;
    if (CDialog::OnCreate(lpCreateStruct) == -1) return -1;
    m_companion = CreateCompanionWindow();
    ModifyStyle(WS_CAPTION, WS_POPUP);
    // No frame either: the composed image covers the whole window, and the widgets, placed in client
    // coordinates, must take their clicks where the image shows them.
    ModifyStyleEx(WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE | WS_EX_STATICEDGE, 0, SWP_FRAMECHANGED);
    MoveWindow(x, y, m_width, m_height, TRUE);
    return 0;
}

BOOL CTranslucentDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    m_blend.BlendOp = AC_SRC_OVER;
    m_blend.BlendFlags = 0;
    m_blend.SourceConstantAlpha = 255;
    m_blend.AlphaFormat = AC_SRC_ALPHA;
    RegisterWidgets();
    Render();
    return TRUE;
}

void CTranslucentDialog::Render() {
    if (m_hWnd == nullptr || m_width <= 0 || m_height <= 0) return;
    // The pixel buffer's byte count must fit the header's 32-bit size field.
    if (static_cast<unsigned long long>(m_width) * static_cast<unsigned long long>(m_height) * 4 >
        0x7FFFFFFFull)
        return;
    if ((GetExStyle() & WS_EX_LAYERED) == 0) ModifyStyleEx(0, WS_EX_LAYERED);

    HDC windowDC = ::GetDC(m_hWnd);
    HDC memDC = ::CreateCompatibleDC(windowDC);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = m_width;
    info.bmiHeader.biHeight = m_height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    info.bmiHeader.biSizeImage = static_cast<DWORD>(4 * m_width * m_height);
    void* bits = nullptr;
    HBITMAP dib = ::CreateDIBSection(windowDC, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (dib == nullptr || bits == nullptr) {
        if (dib != nullptr) ::DeleteObject(dib);
        ::DeleteDC(memDC);
        ::ReleaseDC(m_hWnd, windowDC);
        return;
    }
    std::memset(bits, 0, info.bmiHeader.biSizeImage);
    HGDIOBJ oldBitmap = ::SelectObject(memDC, dib);
    CRect windowRect;
    GetWindowRect(&windowRect);
    POINT windowPos = {windowRect.left, windowRect.top};

    auto* graphics = new Gdiplus::Graphics(memDC);
    if (graphics->GetLastStatus() == Gdiplus::Ok) {
        graphics->SetSmoothingMode(Gdiplus::SmoothingModeNone);
        if (m_background != nullptr)
            graphics->DrawImage(m_background, Gdiplus::Rect(0, 0, m_width, m_height));
        for (CTranslucentWnd* widget : m_widgetList) {
            if (widget->IsVisible()) widget->Render(graphics);
        }
    }

    typedef BOOL(WINAPI * UpdateLayeredWindowFn)(HWND, HDC, POINT*, SIZE*, HDC, POINT*, COLORREF,
                                                 BLENDFUNCTION*, DWORD);
    FARPROC proc = ::GetProcAddress(::GetModuleHandleW(L"User32.DLL"), "UpdateLayeredWindow");
    if (proc != nullptr) {
        auto update = reinterpret_cast<UpdateLayeredWindowFn>(reinterpret_cast<void*>(proc));
        SIZE size = {m_width, m_height};
        POINT source = {0, 0};
        update(m_hWnd, windowDC, &windowPos, &size, memDC, &source, 0, &m_blend, ULW_ALPHA);
    }

    delete graphics;
    ::SelectObject(memDC, oldBitmap);
    ::DeleteObject(dib);
    ::DeleteDC(memDC);
    ::ReleaseDC(m_hWnd, windowDC);
}

void CTranslucentDialog::OnRenderRequest(CTranslucentWnd*) { PostMessage(WM_TRANSLUCENT_RENDER, 0, 0); }

LRESULT CTranslucentDialog::OnRenderMessage(WPARAM, LPARAM) {
    Render();
    return 0;
}

BOOL CTranslucentDialog::OnEraseBkgnd(CDC*) { return TRUE; }

CRect CTranslucentDialog::CompanionArea(int width, int height) { return CRect(0, 0, width, height); }

void CTranslucentDialog::OnMove(int x, int y) {
    CDialog::OnMove(x, y);
    if (m_companion == nullptr || m_companion->m_hWnd == nullptr) return;
    CRect client;
    GetClientRect(&client);
    CRect area = CompanionArea(client.Width(), client.Height());
    m_companion->SetWindowPos(nullptr, x + area.left, y + area.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

void CTranslucentDialog::OnSize(UINT nType, int cx, int cy) {
    CDialog::OnSize(nType, cx, cy);
    if (m_companion == nullptr || m_companion->m_hWnd == nullptr) return;
    CRect area = CompanionArea(cx, cy);
    CPoint origin(area.left, area.top);
    ClientToScreen(&origin);
    m_companion->SetWindowPos(nullptr, origin.x, origin.y, area.Width(), area.Height(), SWP_NOZORDER);
}

LRESULT CTranslucentDialog::OnSetFocusMessage(WPARAM, LPARAM) {
    LRESULT result = Default();
    // The dialog's default handling may have passed the focus on to a widget, which reports it itself.
    if (::GetFocus() == m_hWnd) KeepCompanionAbove();
    return result;
}

LRESULT CTranslucentDialog::OnWidgetFocus(WPARAM, LPARAM) {
    KeepCompanionAbove();
    return 0;
}

void CTranslucentDialog::KeepCompanionAbove() {
    // Windows keeps an owned window above its owner. Wine's X11 driver, managing its windows itself (no
    // window manager), raises the X window of the top-level window that takes the focus above all others, the
    // companion it owns included, and raises a window again only when a change of the z-order puts it first.
    // The companion is not first in the z-order after it was moved to the bottom (it stays just above this
    // dialog, moved there first); bringing this dialog to the top then puts the companion first, and its X
    // window above this one's.
    if (!UnderWine() || m_companion == nullptr || !::IsWindowVisible(m_companion->m_hWnd) ||
        !IsWindowVisible())
        return;
    const UINT flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;
    ::SetWindowPos(m_hWnd, HWND_BOTTOM, 0, 0, 0, 0, flags);
    ::SetWindowPos(m_companion->m_hWnd, HWND_BOTTOM, 0, 0, 0, 0, flags);
    ::SetWindowPos(m_hWnd, HWND_TOP, 0, 0, 0, 0, flags);
}

void CTranslucentDialog::OnLButtonDown(UINT nFlags, CPoint point) {
    // A press anywhere on the dialog's own surface drags it.
    SendMessage(WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
    CDialog::OnLButtonDown(nFlags, point);
}
