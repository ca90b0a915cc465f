#include "paint/page_view.h"

#include <windowsx.h>

#include <algorithm>

namespace cef_engine {

namespace {
const int kLineScroll = 40;
const UINT_PTR kSliceTimer = 0x4B31;
const double kSliceMs = 8;

UINT SliceMessage() {
    static UINT message = RegisterWindowMessageW(L"KelPageViewLayoutSlice");
    return message;
}
}

PageView::PageView(Delegate* delegate) : m_delegate(delegate) {}

PageView::~PageView() {}

void PageView::Attach(HWND hwnd) {
    m_hwnd = hwnd;
    UpdateScrollBar();
}

int PageView::ClientWidth() const {
    RECT rc = {0, 0, 0, 0};
    if (m_hwnd) GetClientRect(m_hwnd, &rc);
    return rc.right - rc.left;
}

int PageView::ClientHeight() const {
    RECT rc = {0, 0, 0, 0};
    if (m_hwnd) GetClientRect(m_hwnd, &rc);
    return rc.bottom - rc.top;
}

void PageView::SetDisplayList(DisplayList list) {
    // A new document starts at the top; a changed one keeps its place.
    if (list.url != m_painter.List().url) m_scrollY = 0;
    m_painter.SetDisplayList(std::move(list));
    m_pressedItem = -1;
    LayoutSlice();
    if (m_hwnd) InvalidateRect(m_hwnd, nullptr, FALSE);
    RequestImages(0);
}

void PageView::AppendItems(std::vector<DisplayItem> items) {
    size_t from = m_painter.List().items.size();
    m_painter.AppendItems(std::move(items));
    if (m_painter.LaidOutHeight() < m_scrollY + ClientHeight() + kLineScroll && m_hwnd)
        InvalidateRect(m_hwnd, nullptr, FALSE);
    LayoutSlice();
    RequestImages(from);
}

void PageView::RequestImages(size_t from) {
    std::vector<std::wstring> wanted = m_painter.PendingImages(from);
    if (!wanted.empty() && m_delegate) m_delegate->OnImagesWanted(wanted);
}

void PageView::LayoutSlice() {
    if (!m_hwnd) return;
    int before = m_painter.LaidOutHeight();
    UpdateScrollBar();
    // What was laid out just now may show.
    if (before < m_scrollY + ClientHeight()) InvalidateRect(m_hwnd, nullptr, FALSE);
    if (m_painter.LayoutDone() || m_sliceQueued) return;
    m_sliceQueued = true;
    // Waiting input and painting go first: a posted message would be taken before them.
    if (HIWORD(GetQueueStatus(QS_INPUT | QS_PAINT)))
        SetTimer(m_hwnd, kSliceTimer, 1, nullptr);
    else
        PostMessageW(m_hwnd, SliceMessage(), 0, 0);
}

void PageView::SetImage(const std::wstring& src, const std::string& bytes) {
    m_painter.SetImageData(src, bytes);
    LayoutSlice();
    if (m_hwnd) InvalidateRect(m_hwnd, nullptr, FALSE);
}

void PageView::SetImageFailed(const std::wstring& src) {
    m_painter.SetImageFailed(src);
    LayoutSlice();
    if (m_hwnd) InvalidateRect(m_hwnd, nullptr, FALSE);
}

void PageView::ScrollTo(int y) {
    int maxY = std::max(0, m_painter.LaidOutHeight() - ClientHeight());
    y = std::max(0, std::min(y, maxY));
    if (y == m_scrollY) return;
    m_scrollY = y;
    if (m_hwnd) {
        SCROLLINFO si = {sizeof(si), SIF_POS, 0, 0, 0, m_scrollY, 0};
        SetScrollInfo(m_hwnd, SB_VERT, &si, TRUE);
        InvalidateRect(m_hwnd, nullptr, FALSE);
    }
}

void PageView::UpdateScrollBar() {
    if (!m_hwnd || m_updatingScrollBar) return;
    m_updatingScrollBar = true;
    // Showing or hiding the bar changes the client width and so the layout: settle in at most two rounds.
    for (int round = 0; round < 2; ++round) {
        int width = ClientWidth(), height = ClientHeight();
        m_painter.LayoutSome(width, kSliceMs);
        int content = m_painter.LaidOutHeight();
        int maxY = std::max(0, content - height);
        m_scrollY = std::min(m_scrollY, maxY);
        SCROLLINFO si = {sizeof(si), SIF_RANGE | SIF_PAGE | SIF_POS, 0, 0, 0, 0, 0};
        si.nMax = content > height ? content - 1 : 0;
        si.nPage = content > height ? (UINT)height : 0;
        si.nPos = m_scrollY;
        SetScrollInfo(m_hwnd, SB_VERT, &si, TRUE);
        if (ClientWidth() == width) break;
    }
    m_updatingScrollBar = false;
}

bool PageView::HandleMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) {
    *result = 0;
    if (msg == SliceMessage() || (msg == WM_TIMER && wp == kSliceTimer)) {
        if (msg == WM_TIMER) KillTimer(m_hwnd, kSliceTimer);
        m_sliceQueued = false;
        LayoutSlice();
        return true;
    }
    switch (msg) {
        case WM_ERASEBKGND:
            *result = 1;  // WM_PAINT covers everything
            return true;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC hdc = BeginPaint(m_hwnd, &ps);
            int w = ClientWidth(), h = ClientHeight();
            if (w > 0 && h > 0) {
                HDC mem = CreateCompatibleDC(hdc);
                HBITMAP bmp = CreateCompatibleBitmap(hdc, w, h);
                HGDIOBJ old = SelectObject(mem, bmp);
                m_painter.PaintLaidOut(mem, w, h, m_scrollY);
                BitBlt(hdc, 0, 0, w, h, mem, 0, 0, SRCCOPY);
                SelectObject(mem, old);
                DeleteObject(bmp);
                DeleteDC(mem);
            }
            EndPaint(m_hwnd, &ps);
            return true;
        }
        case WM_PRINTCLIENT: {
            // PrintWindow and WM_PRINT: the page as WM_PAINT draws it, into the caller's DC.
            int w = ClientWidth(), h = ClientHeight();
            if (w > 0 && h > 0) m_painter.PaintLaidOut(reinterpret_cast<HDC>(wp), w, h, m_scrollY);
            return true;
        }
        case WM_SIZE:
            LayoutSlice();
            InvalidateRect(m_hwnd, nullptr, FALSE);
            return false;  // others may want it too
        case WM_MOUSEWHEEL: {
            m_wheelRest += GET_WHEEL_DELTA_WPARAM(wp);
            int notches = m_wheelRest / WHEEL_DELTA;
            m_wheelRest -= notches * WHEEL_DELTA;
            if (notches) ScrollTo(m_scrollY - notches * 3 * kLineScroll);
            return true;
        }
        case WM_VSCROLL: {
            SCROLLINFO si = {sizeof(si), SIF_ALL, 0, 0, 0, 0, 0};
            GetScrollInfo(m_hwnd, SB_VERT, &si);
            int y = m_scrollY, page = std::max(ClientHeight() - kLineScroll, kLineScroll);
            switch (LOWORD(wp)) {
                case SB_LINEUP:
                    y -= kLineScroll;
                    break;
                case SB_LINEDOWN:
                    y += kLineScroll;
                    break;
                case SB_PAGEUP:
                    y -= page;
                    break;
                case SB_PAGEDOWN:
                    y += page;
                    break;
                case SB_THUMBTRACK:
                case SB_THUMBPOSITION:
                    y = si.nTrackPos;
                    break;
                case SB_TOP:
                    y = 0;
                    break;
                case SB_BOTTOM:
                    y = m_painter.LaidOutHeight();
                    break;
                default:
                    break;
            }
            ScrollTo(y);
            return true;
        }
        case WM_SETCURSOR: {
            if (LOWORD(lp) != HTCLIENT) return false;
            if (m_delegate && !m_delegate->CursorChangeAllowed()) return false;
            POINT pt;
            GetCursorPos(&pt);
            ScreenToClient(m_hwnd, &pt);
            PagePainter::Hit hit = m_painter.HitTest(pt.x, pt.y + m_scrollY);
            SetCursor(LoadCursorW(nullptr, hit.IsActive() ? IDC_HAND : IDC_ARROW));
            *result = TRUE;
            return true;
        }
        case WM_LBUTTONDOWN: {
            SetFocus(m_hwnd);
            m_pressedItem = m_painter.HitTest(GET_X_LPARAM(lp), GET_Y_LPARAM(lp) + m_scrollY).item;
            return true;
        }
        case WM_LBUTTONUP: {
            PagePainter::Hit hit = m_painter.HitTest(GET_X_LPARAM(lp), GET_Y_LPARAM(lp) + m_scrollY);
            bool same = hit.item >= 0 && hit.item == m_pressedItem;
            m_pressedItem = -1;
            if (!same || !m_delegate) return true;
            // A script handler also takes care of a link's default action in the renderer.
            if (hit.clickable && hit.node)
                m_delegate->OnNodeClicked(hit.node);
            else if (hit.IsLink())
                m_delegate->OnLinkClicked(hit.href, hit.target);
            return true;
        }
        case WM_RBUTTONUP: {
            POINT pt = {GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
            if (m_delegate) m_delegate->OnContextMenu(pt, m_painter.HitTest(pt.x, pt.y + m_scrollY));
            return true;
        }
        case WM_CONTEXTMENU: {
            // The menu key (or Shift+F10): at the top left of the page. A right click was handled above.
            if (GET_X_LPARAM(lp) != -1 || GET_Y_LPARAM(lp) != -1) return true;
            POINT pt = {0, 0};
            if (m_delegate) m_delegate->OnContextMenu(pt, PagePainter::Hit());
            return true;
        }
        default:
            return false;
    }
}

}  // namespace cef_engine
