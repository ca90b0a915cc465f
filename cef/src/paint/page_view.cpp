/*
 * PageView shows a PagePainter's page in a window and feeds it window messages. Display lists and
 * appended items go to the painter, which lays them out in slices of about kSliceMs each; a slice
 * runs from a posted message or a short timer, so input and painting get their turns in between.
 * After each slice the scroll bar follows the height laid out so far, but it is set in a turn of
 * its own and at most every kBarEveryMs unless it appears or disappears. Mouse, wheel and scroll
 * messages become scrolling, selection, clicks and context menus, which are reported to the
 * delegate. Zoom is applied only where client pixels meet page pixels. The window procedure must
 * pass its messages to HandleMessage, or the queued slices and bar updates never run.
 */
#include "paint/page_view.h"

#include <windowsx.h>

#include <algorithm>
#include <cmath>


namespace cef_engine {

namespace {
// Pixels for one arrow step. A wheel notch moves three of these, and a page step keeps this much
// of the last screen.
const int kLineScroll = 40;
const UINT_PTR kSliceTimer = 0x4B31;
// Layout budget in milliseconds that UpdateScrollBar passes to LayoutSome on each slice.
const double kSliceMs = 8;
// Least time between two scroll bar updates while the page grows, unless the bar appears or
// disappears.
const ULONGLONG kBarEveryMs = 200;
const UINT_PTR kBarTimer = 0x4B32;

// Registered once on first call through the function-local static, so every later call returns the
// same id; a posted one runs the next layout slice.
UINT SliceMessage() {
    static UINT message = RegisterWindowMessageW(L"KelPageViewLayoutSlice");
    return message;
}

// Posted so that a scroll bar update runs in a turn of its own.
UINT BarMessage() {
    static UINT message = RegisterWindowMessageW(L"KelPageViewScrollBar");
    return message;
}
}

PageView::PageView(Delegate* delegate) : m_delegate(delegate) {}

PageView::~PageView() {}

void PageView::Attach(HWND hwnd) {
    m_hwnd = hwnd;
    // Marking the bar state unknown makes the first UpdateScrollBar go straight to SetBar, so the
    // bar is set whatever it shows now.
    m_barMax = m_barPage = m_barPos = -1;
    UpdateScrollBar();
}

// Gives 0 when no window is attached, so PageWidth is then 0 too.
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
    // A new document starts at the top with nothing selected; a changed one keeps its place.
    if (list.url != m_painter.Url()) {
        m_scrollY = 0;
        m_selFirst = m_selLast = -1;
    }
    // Counted before the list is moved into the painter.
    int count = static_cast<int>(list.items.size());
    m_painter.SetDisplayList(std::move(list));
    // A selection that runs past the new list's end is clipped to its last item, for example 3..12
    // on an 8-item list becomes 3..7; on an empty list last is -1 and Select turns that into no
    // selection.
    if (m_selLast >= count) Select(std::min(m_selFirst, count - 1), count - 1);
    m_painter.SetSelection(m_selFirst, m_selLast);
    // A press or drag on the old list is dropped, since its item indices may now name other items.
    m_anchor = -1;
    m_pressedItem = -1;
    // A first slice runs at once, so the bar and the top of the page can show before queued slices
    // lay out the rest.
    LayoutSlice();
    if (m_hwnd) InvalidateRect(m_hwnd, nullptr, FALSE);
    RequestImages(0);
}

void PageView::AppendItems(std::vector<DisplayItem> items) {
    // Index of the first new item, so images are asked for only from there on.
    size_t from = m_painter.ItemCount();
    m_painter.AppendItems(std::move(items));
    // Laid out by the slices, between the window's other messages.
    QueueSlice();
    RequestImages(from);
}

void PageView::RequestImages(size_t from) {
    std::vector<std::wstring> wanted = m_painter.PendingImages(from);
    if (!wanted.empty() && m_delegate) m_delegate->OnImagesWanted(wanted);
}

// The slice itself runs inside UpdateScrollBar. A repaint is needed only when the height before
// the slice ended above the window's bottom edge: with 300 laid out, scroll 0 and a 500-pixel
// client, new lines can land in view.
void PageView::LayoutSlice() {
    if (!m_hwnd) return;
    int before = LaidOutHeight();
    UpdateScrollBar();
    // What was laid out just now may show.
    if (before < m_scrollY + ClientHeight()) InvalidateRect(m_hwnd, nullptr, FALSE);
    QueueSlice();
}

void PageView::QueueSlice() {
    if (!m_hwnd || m_painter.LayoutDone() || m_sliceQueued) return;
    // At most one slice is pending; HandleMessage clears this flag when the message or timer
    // arrives.
    m_sliceQueued = true;
    // Waiting input and painting go first: a posted message would be taken before them.
    if (HIWORD(GetQueueStatus(QS_INPUT | QS_PAINT)))
        SetTimer(m_hwnd, kSliceTimer, 1, nullptr);
    else
        PostMessageW(m_hwnd, SliceMessage(), 0, 0);
}

void PageView::SetImage(const std::wstring& src, const std::string& bytes) {
    // The result is not checked: a failed decode shows the alt frame as SetImageFailed does, and
    // either way the layout may change.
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
    // Clamps to 0..(laid-out height - client height) in client pixels: 2000 laid out with a 500
    // client turns 1800 into 1500.
    int maxY = std::max(0, LaidOutHeight() - ClientHeight());
    y = std::max(0, std::min(y, maxY));
    if (y == m_scrollY) return;
    m_scrollY = y;
    if (m_hwnd) {
        SCROLLINFO si = {sizeof(si), SIF_POS, 0, 0, 0, m_scrollY, 0};
        SetScrollInfo(m_hwnd, SB_VERT, &si, TRUE);
        // Kept equal to what the bar now shows, so UpdateScrollBar does not count this as a
        // change.
        m_barPos = m_scrollY;
        InvalidateRect(m_hwnd, nullptr, FALSE);
    }
}

void PageView::SetZoom(double zoom) {
    // A zoom outside (0.01, 100), NaN included, is ignored.
    if (zoom == m_zoom || !(zoom > 0.01 && zoom < 100)) return;
    int height = LaidOutHeight();
    // Keeps the same fraction scrolled: 1000 of 4000 is 0.25, applied to the height laid out after
    // the first slice at the new zoom.
    double share = height > 0 ? static_cast<double>(m_scrollY) / height : 0;
    m_zoom = zoom;
    LayoutSlice();
    ScrollTo(static_cast<int>(share * LaidOutHeight()));
    if (m_hwnd) InvalidateRect(m_hwnd, nullptr, FALSE);
}

// The zoom's one place: the painter works in page pixels, the window in client pixels.
int PageView::PageWidth(int clientWidth) const { return static_cast<int>(std::lround(clientWidth / m_zoom)); }

int PageView::LaidOutHeight() const { return static_cast<int>(std::ceil(m_painter.LaidOutHeight() * m_zoom)); }

PagePainter::Hit PageView::HitAt(int x, int y) {
    // The scroll offset is in client pixels, so it is added before dividing: zoom 2, y 100 and
    // scroll 300 give page y 200.
    return m_painter.HitTest(static_cast<int>(std::floor(x / m_zoom)),
                             static_cast<int>(std::floor((y + m_scrollY) / m_zoom)));
}

void PageView::PaintPage(HDC dc, int w, int h) {
    if (m_zoom == 1.0) {
        m_painter.PaintLaidOut(dc, w, h, m_scrollY);
        return;
    }
    // The client area is filled with the page background before the scaled painting.
    RECT all = {0, 0, w, h};
    HBRUSH bg = CreateSolidBrush(m_painter.Background());
    FillRect(dc, &all, bg);
    DeleteObject(bg);
    // World transforms work only in GM_ADVANCED; the old mode and transform are put back
    // afterwards. The painter gets the client size and scroll divided by the zoom.
    int oldMode = SetGraphicsMode(dc, GM_ADVANCED);
    XFORM old, scale = {static_cast<FLOAT>(m_zoom), 0, 0, static_cast<FLOAT>(m_zoom), 0, 0};
    GetWorldTransform(dc, &old);
    SetWorldTransform(dc, &scale);
    m_painter.PaintLaidOut(dc, PageWidth(w), static_cast<int>(std::ceil(h / m_zoom)),
                           static_cast<int>(std::lround(m_scrollY / m_zoom)));
    SetWorldTransform(dc, &old);
    SetGraphicsMode(dc, oldMode);
}

void PageView::Select(int first, int last) {
    // Puts the ends in order, turns any range that ends below 0 into none (-1, -1), and raises a
    // negative first to 0: (4, 2) gives 2..4 and (-5, 3) gives 0..3.
    if (first > last) std::swap(first, last);
    if (last < 0) first = last = -1;
    m_selFirst = std::max(first, last < 0 ? -1 : 0);
    m_selLast = last;
    m_painter.SetSelection(m_selFirst, m_selLast);
    if (m_hwnd) InvalidateRect(m_hwnd, nullptr, FALSE);
}

void PageView::SelectAll() { Select(0, static_cast<int>(m_painter.ItemCount()) - 1); }

void PageView::ClearSelection() { Select(-1, -1); }

std::wstring PageView::SelectedText() const {
    if (m_selFirst < 0) return std::wstring();
    return m_painter.Text(m_selFirst, m_selLast);
}

void PageView::UpdateScrollBar() {
    if (!m_hwnd || m_updatingScrollBar) return;
    // Each call lays out one slice at the current page width, then pulls the scroll position back
    // within the new height. m_updatingScrollBar stops this from running again while SetScrollInfo
    // is in progress.
    m_painter.LayoutSome(PageWidth(ClientWidth()), kSliceMs);
    m_scrollY = std::min(m_scrollY, std::max(0, LaidOutHeight() - ClientHeight()));
    if (m_barPage < 0) {
        SetBar();
        return;
    }
    // Setting the bar redraws it, and showing or hiding it changes the window's frame: either takes longer
    // than a slice of layout, so it has a turn of its own, and while the page grows it follows now and then.
    SCROLLINFO si = BarInfo();
    // At most one bar update is pending: m_barPosted tracks the posted message and m_barTimer the
    // timer.
    if (!BarChanged(si) || m_barPosted) return;
    // When the bar appears or disappears, the client width changes, so it is posted at once. Other
    // changes are posted once kBarEveryMs has passed since the last SetBar; before that, a timer
    // brings them later.
    bool toggles = (si.nPage > 0) != (m_barPage > 0);
    if (toggles || GetTickCount64() - m_barSetAt >= kBarEveryMs)
        m_barPosted = PostMessageW(m_hwnd, BarMessage(), 0, 0) != 0;
    else if (!m_barTimer)
        m_barTimer = SetTimer(m_hwnd, kBarTimer, static_cast<UINT>(kBarEveryMs), nullptr) != 0;
}

SCROLLINFO PageView::BarInfo() const {
    int content = LaidOutHeight(), height = ClientHeight();
    SCROLLINFO si = {sizeof(si), SIF_RANGE | SIF_PAGE | SIF_POS, 0, 0, 0, 0, 0};
    // nMax is the last pixel row and nPage the client height, for example 1200 of content in a 500
    // client gives 1199 and 500. When all of it fits, both are 0.
    si.nMax = content > height ? content - 1 : 0;
    si.nPage = content > height ? static_cast<UINT>(height) : 0;
    si.nPos = m_scrollY;
    return si;
}

bool PageView::BarChanged(const SCROLLINFO& si) const {
    // Compared with what SetBar last set, so the bar is touched only when its range, page or
    // position differs.
    return si.nMax != m_barMax || static_cast<int>(si.nPage) != m_barPage || si.nPos != m_barPos;
}

void PageView::SetBar() {
    if (!m_hwnd || m_updatingScrollBar) return;
    SCROLLINFO si = BarInfo();
    if (!BarChanged(si)) return;
    // A different width after SetScrollInfo means the bar was shown or hidden.
    int width = ClientWidth();
    m_updatingScrollBar = true;
    SetScrollInfo(m_hwnd, SB_VERT, &si, TRUE);
    m_updatingScrollBar = false;
    m_barMax = si.nMax;
    m_barPage = static_cast<int>(si.nPage);
    m_barPos = si.nPos;
    m_barSetAt = GetTickCount64();
    if (ClientWidth() != width) {
        // The bar came or went: the page is laid out again for the new width, from the next slice on.
        InvalidateRect(m_hwnd, nullptr, FALSE);
        // Posted directly rather than through QueueSlice, which returns early while LayoutDone
        // still reports the layout for the old width as done.
        if (!m_sliceQueued) {
            m_sliceQueued = true;
            PostMessageW(m_hwnd, SliceMessage(), 0, 0);
        }
    }
}

bool PageView::HandleMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) {
    *result = 0;
    // Returns true when the message is consumed and *result holds its reply. The registered ids
    // are known only at run time, so they are tested before the switch.
    if ((msg == WM_TIMER && wp == kBarTimer) || msg == BarMessage()) {
        if (msg == WM_TIMER) {
            // Killed on arrival, so each request fires once.
            KillTimer(m_hwnd, kBarTimer);
            m_barTimer = false;
        } else {
            m_barPosted = false;
        }
        SetBar();
        return true;
    }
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
        // Drawn into an off-screen bitmap the size of the client area and copied over in one
        // BitBlt.
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC hdc = BeginPaint(m_hwnd, &ps);
            int w = ClientWidth(), h = ClientHeight();
            // A zero-sized client area gets no bitmap.
            if (w > 0 && h > 0) {
                HDC mem = CreateCompatibleDC(hdc);
                HBITMAP bmp = CreateCompatibleBitmap(hdc, w, h);
                HGDIOBJ old = SelectObject(mem, bmp);
                PaintPage(mem, w, h);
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
            if (w > 0 && h > 0) PaintPage(reinterpret_cast<HDC>(wp), w, h);
            return true;
        }
        case WM_SIZE:
            LayoutSlice();
            InvalidateRect(m_hwnd, nullptr, FALSE);
            return false;  // others may want it too
        case WM_MOUSEWHEEL: {
            // Deltas smaller than one notch (WHEEL_DELTA) add up in m_wheelRest: three deltas of
            // 40 make one notch, which scrolls up 120 pixels.
            m_wheelRest += GET_WHEEL_DELTA_WPARAM(wp);
            int notches = m_wheelRest / WHEEL_DELTA;
            m_wheelRest -= notches * WHEEL_DELTA;
            if (notches) ScrollTo(m_scrollY - notches * 3 * kLineScroll);
            return true;
        }
        case WM_VSCROLL: {
            SCROLLINFO si = {sizeof(si), SIF_ALL, 0, 0, 0, 0, 0};
            GetScrollInfo(m_hwnd, SB_VERT, &si);
            // A page step keeps one line of overlap and is never less than a line: a 500-pixel
            // client steps 460.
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
                    // Read from GetScrollInfo's 32-bit nTrackPos rather than from the 16-bit
                    // position in wp.
                    y = si.nTrackPos;
                    break;
                case SB_TOP:
                    y = 0;
                    break;
                case SB_BOTTOM:
                    // ScrollTo pulls this back to the last full screen.
                    y = LaidOutHeight();
                    break;
                default:
                    break;
            }
            ScrollTo(y);
            return true;
        }
        case WM_SETCURSOR: {
            // Outside the client area the default cursors stay.
            if (LOWORD(lp) != HTCLIENT) return false;
            if (m_delegate && !m_delegate->CursorChangeAllowed()) return false;
            POINT pt;
            GetCursorPos(&pt);
            ScreenToClient(m_hwnd, &pt);
            PagePainter::Hit hit = HitAt(pt.x, pt.y);
            SetCursor(LoadCursorW(nullptr, hit.IsActive() ? IDC_HAND : IDC_ARROW));
            *result = TRUE;
            return true;
        }
        case WM_LBUTTONDOWN: {
            SetFocus(m_hwnd);
            // The item under the press, or -1 over empty page. It is the drag anchor and the item
            // a release must match to count as a click.
            m_pressedItem = HitAt(GET_X_LPARAM(lp), GET_Y_LPARAM(lp)).item;
            // A press starts a new selection there; a click leaves none.
            m_anchor = m_pressedItem;
            m_selecting = false;
            ClearSelection();
            // Capture keeps moves and the release coming when the pointer leaves the window.
            SetCapture(m_hwnd);
            return true;
        }
        case WM_MOUSEMOVE: {
            if (!(wp & MK_LBUTTON) || m_anchor < 0) return false;
            int item = HitAt(GET_X_LPARAM(lp), GET_Y_LPARAM(lp)).item;
            // A selection starts only once the pointer reaches another item; after that, going
            // back to the anchor selects that item alone. Select runs only when the range changes,
            // which avoids needless repaints.
            if (item >= 0 && (item != m_anchor || m_selecting)) {
                m_selecting = true;
                if (std::min(item, m_anchor) != m_selFirst || std::max(item, m_anchor) != m_selLast)
                    Select(m_anchor, item);
            }
            return true;
        }
        case WM_LBUTTONUP: {
            if (GetCapture() == m_hwnd) ReleaseCapture();
            PagePainter::Hit hit = HitAt(GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
            // A click is a release over the pressed item with no drag in between.
            bool same = hit.item >= 0 && hit.item == m_pressedItem && !m_selecting;
            m_pressedItem = -1;
            m_anchor = -1;
            m_selecting = false;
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
            // The point is in client coordinates, and the hit is for the item under it.
            if (m_delegate) m_delegate->OnContextMenu(pt, HitAt(pt.x, pt.y));
            return true;
        }
        case WM_CONTEXTMENU: {
            // The menu key (or Shift+F10): at the top left of the page. A right click was handled above.
            if (GET_X_LPARAM(lp) != -1 || GET_Y_LPARAM(lp) != -1) return true;
            POINT pt = {0, 0};
            // The delegate gets an empty Hit (item -1).
            if (m_delegate) m_delegate->OnContextMenu(pt, PagePainter::Hit());
            return true;
        }
        default:
            // Any other message goes back to the caller unhandled.
            return false;
    }
}

}  // namespace cef_engine
