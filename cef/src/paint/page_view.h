// The browser window's page: paints the display list (double-buffered), scrolls it with the wheel and the
// vertical scroll bar, follows the window's size, shows a hand over links and clickable elements and turns
// mouse clicks into what they mean. The window procedure hands its messages to HandleMessage; everything runs
// on the window's thread. A long page is laid out in short slices between the window's other messages, and
// paints what is laid out so far.
#pragma once

#include <windows.h>

#include <string>

#include "paint/page_painter.h"

namespace cef_engine {

class PageView {
public:
    class Delegate {
    public:
        virtual ~Delegate() {}
        // A left click on an element that runs a script handler (it also takes a link's default action).
        virtual void OnNodeClicked(int node) = 0;
        // A left click on a link without script handler.
        virtual void OnLinkClicked(const std::wstring& href, const std::wstring& target) = 0;
        // A right click (or the menu key) at a client point, with what lies there.
        virtual void OnContextMenu(POINT client, const PagePainter::Hit& hit) = 0;
        // Pictures the page needs; the delegate fetches them and calls SetImage / SetImageFailed.
        virtual void OnImagesWanted(const std::vector<std::wstring>& sources) = 0;
        // Whether the cursor may change (CefBrowserHost::SetMouseCursorChangeDisabled).
        virtual bool CursorChangeAllowed() { return true; }
    };

    explicit PageView(Delegate* delegate);
    ~PageView();

    void Attach(HWND hwnd);
    HWND Window() const { return m_hwnd; }

    void SetDisplayList(DisplayList list);
    // The rest of a list that arrives in parts.
    void AppendItems(std::vector<DisplayItem> items);
    void SetImage(const std::wstring& src, const std::string& bytes);
    void SetImageFailed(const std::wstring& src);
    PagePainter& Painter() { return m_painter; }
    int ScrollY() const { return m_scrollY; }
    void ScrollTo(int y);

    // Scale of the painted page (1 is 100%): text, pictures and layout width follow it; the scroll
    // position stays on the same part of the page.
    void SetZoom(double zoom);
    double Zoom() const { return m_zoom; }
    // The selection: a run of the list's items, chosen by dragging over them or all at once.
    void SelectAll();
    void ClearSelection();
    std::wstring SelectedText() const;

    // True when the message was handled; *result is then the window procedure's answer.
    bool HandleMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result);

private:
    // A slice of layout; the scroll bar follows at a later turn.
    void UpdateScrollBar();
    // The scroll bar for what is laid out, whether it differs from what was set last, and setting it.
    SCROLLINFO BarInfo() const;
    bool BarChanged(const SCROLLINFO& si) const;
    void SetBar();
    int ClientWidth() const;
    int ClientHeight() const;
    void RequestImages(size_t from);
    // One slice of layout, the scroll bar after it, and the next slice queued when more is left.
    void LayoutSlice();
    // Has a slice run soon, unless one is queued or nothing is left to lay out.
    void QueueSlice();
    void Select(int first, int last);
    // Zoom: page pixels for a client width, the laid-out height in client pixels, what lies at a client
    // point, and the page painted scaled into a client-sized DC.
    int PageWidth(int clientWidth) const;
    int LaidOutHeight() const;
    PagePainter::Hit HitAt(int x, int y);
    void PaintPage(HDC dc, int w, int h);

    Delegate* m_delegate;
    HWND m_hwnd = nullptr;
    PagePainter m_painter;
    int m_scrollY = 0;
    int m_wheelRest = 0;
    int m_pressedItem = -1;
    bool m_updatingScrollBar = false;
    bool m_sliceQueued = false;
    // What the scroll bar was last set to (-1: not yet), and when.
    int m_barMax = -1, m_barPage = -1, m_barPos = -1;
    ULONGLONG m_barSetAt = 0;
    bool m_barTimer = false;   // the bar is set when it fires
    bool m_barPosted = false;  // the bar is set at a message of its own
    double m_zoom = 1.0;
    int m_selFirst = -1, m_selLast = -1;  // inclusive item indexes, -1 for none
    int m_anchor = -1;                    // where the pressed button started a selection
    bool m_selecting = false;             // the drag has left its first item
};

}  // namespace cef_engine
