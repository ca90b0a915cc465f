/*
 * Implements the base control. Setters store a value, then either repaint the control's own
 * rectangle (Invalidate) or ask the manager for a new layout (NeedParentUpdate); both do nothing
 * until SetManager has given the control a manager. Covers are controls kept in m_covers and owned
 * by their host. SetManager, SetPos, painting, hit testing, tree walks and destruction all pass on
 * to them, so a cover follows its host. Painting runs background colour, background image, status
 * image, text, children, then covers; FindAt tests covers first, newest first, so what is drawn on
 * top is hit first. SetAttribute maps skin attribute names onto these setters, and
 * SetAttributeList feeds it from a name="value" string.
 */
#include "control_ui.h"

#include "paint_manager_ui.h"
#include "src/attribute_text.h"

using namespace duilib_detail;

CControlUI::CControlUI() = default;

// Covers are owned by their host, so a control given to SetCover must not be deleted anywhere
// else.
CControlUI::~CControlUI() {
    for (CControlUI* cover : m_covers) delete cover;
}

LPCTSTR CControlUI::GetClass() const { return L"ControlUI"; }

LPVOID CControlUI::GetInterface(LPCTSTR pstrName) {
    if (wcscmp(pstrName, DUI_CTR_CONTROL) == 0) return this;
    return nullptr;
}

void CControlUI::SetText(LPCTSTR pstrText) {
    // A null text counts as empty, so clearing an already empty text causes no repaint.
    if (m_sText == (pstrText ? pstrText : L"")) return;
    m_sText = pstrText;
    Invalidate();
}

void CControlUI::SetBkImage(LPCTSTR pStrImage) {
    if (m_sBkImage == (pStrImage ? pStrImage : L"")) return;
    m_sBkImage = pStrImage;
    Invalidate();
}

void CControlUI::SetBkColor(DWORD dwBackColor) {
    m_dwBackColor = dwBackColor;
    Invalidate();
}

void CControlUI::SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit) {
    m_pManager = pManager;
    m_pParent = pParent;
    // Covers get this control as their parent, not pParent, so GetParent on a cover returns its
    // host.
    for (CControlUI* cover : m_covers) cover->SetManager(pManager, this, bInit);
}

void CControlUI::SetPos(RECT rc) {
    // An inverted rectangle collapses to zero width or height at its left or top edge.
    if (rc.right < rc.left) rc.right = rc.left;
    if (rc.bottom < rc.top) rc.bottom = rc.top;
    // Invalidating before and after the move repaints both the area left behind and the new area.
    Invalidate();
    m_rcItem = rc;
    Invalidate();
    // Covers are laid out only after m_rcItem holds the new rectangle, because LayoutCovers reads
    // it.
    LayoutCovers();
}

void CControlUI::LayoutCovers() {
    for (CControlUI* cover : m_covers) {
        // A cover that does not float fills the host's whole rectangle.
        cover->SetPos(cover->IsFloat() ? FloatRect(cover, m_rcItem) : m_rcItem);
    }
}

// Each edge is the parent's origin plus the percentage share plus the fixed offset; right and
// bottom also add the fixed size. Example: a parent spanning x 0..200, pct.left = pct.right = 0.5,
// cx offset 10 and fixed width 40 give left 110 and right 150.
RECT CControlUI::FloatRect(CControlUI* pControl, const RECT& rcParent) {
    SIZE xy = pControl->GetFixedXY();
    TPercentInfo pct = pControl->GetFloatPercent();
    LONG width = rcParent.right - rcParent.left;
    LONG height = rcParent.bottom - rcParent.top;
    RECT rc;
    rc.left = rcParent.left + static_cast<LONG>(width * pct.left) + xy.cx;
    rc.top = rcParent.top + static_cast<LONG>(height * pct.top) + xy.cy;
    rc.right = rcParent.left + static_cast<LONG>(width * pct.right) + xy.cx + pControl->GetFixedWidth();
    rc.bottom = rcParent.top + static_cast<LONG>(height * pct.bottom) + xy.cy + pControl->GetFixedHeight();
    return rc;
}

void CControlUI::SetFixedXY(SIZE szXY) {
    m_cXY = szXY;
    NeedParentUpdate();
}

void CControlUI::SetFixedWidth(int cx) {
    // A negative size is ignored and the previous value stays; the same rule holds for the min and
    // max setters below.
    if (cx < 0) return;
    m_cxyFixed.cx = cx;
    NeedParentUpdate();
}

void CControlUI::SetFixedHeight(int cy) {
    if (cy < 0) return;
    m_cxyFixed.cy = cy;
    NeedParentUpdate();
}

void CControlUI::SetMinWidth(int cx) {
    if (cx < 0) return;
    m_cxyMin.cx = cx;
    NeedParentUpdate();
}

void CControlUI::SetMaxWidth(int cx) {
    if (cx < 0) return;
    m_cxyMax.cx = cx;
    NeedParentUpdate();
}

void CControlUI::SetMinHeight(int cy) {
    if (cy < 0) return;
    m_cxyMin.cy = cy;
    NeedParentUpdate();
}

void CControlUI::SetMaxHeight(int cy) {
    if (cy < 0) return;
    m_cxyMax.cy = cy;
    NeedParentUpdate();
}

void CControlUI::SetFloat(bool bFloat) {
    m_bFloat = bFloat;
    NeedParentUpdate();
}

void CControlUI::SetFloatPercent(TPercentInfo piFloatPercent) {
    m_piFloatPercent = piFloatPercent;
    NeedParentUpdate();
}

void CControlUI::SetVisible(bool bVisible) {
    // Setting the current state returns early, so no relayout is requested.
    if (m_bVisible == bVisible) return;
    m_bVisible = bVisible;
    NeedParentUpdate();
}

void CControlUI::SetEnabled(bool bEnable) {
    if (m_bEnabled == bEnable) return;
    m_bEnabled = bEnable;
    Invalidate();
}

void CControlUI::SetCover(CControlUI* pControl) {
    // Null, the control itself and a control already laid over this one are ignored, so no cover
    // is owned twice.
    if (pControl == nullptr || pControl == this) return;
    for (CControlUI* cover : m_covers) {
        if (cover == pControl) return;
    }
    m_covers.push_back(pControl);
    if (m_pManager != nullptr) {
        // With a manager, the new cover goes through the manager's InitControls with this control
        // as parent; without one, only its parent is set and bInit is false.
        m_pManager->InitControls(pControl, this);
    } else {
        pControl->SetManager(nullptr, this, false);
    }
    // The new cover is placed at once against the host's current rectangle.
    LayoutCovers();
    Invalidate();
}

CControlUI* CControlUI::GetCoverAt(int iIndex) const {
    // An index outside 0..GetCoverCount()-1 gives null.
    if (iIndex < 0 || iIndex >= GetCoverCount()) return nullptr;
    return m_covers[static_cast<size_t>(iIndex)];
}

// Activation succeeds only for a control that is both visible and enabled.
bool CControlUI::Activate() { return IsVisible() && IsEnabled(); }

// Unknown attribute names are ignored without an error.
void CControlUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
    if (wcscmp(pstrName, L"name") == 0) {
        SetName(pstrValue);
    } else if (wcscmp(pstrName, L"text") == 0) {
        SetText(pstrValue);
    } else if (wcscmp(pstrName, L"tooltip") == 0) {
        SetToolTip(pstrValue);
    } else if (wcscmp(pstrName, L"userdata") == 0) {
        SetUserData(pstrValue);
    } else if (wcscmp(pstrName, L"pos") == 0) {
        // "pos" is left,top,right,bottom: "10,20,110,50" gives offset (10,20), width 100 and
        // height 30. A negative width or height is dropped by the setters.
        RECT rc = ParseRect(pstrValue);
        SIZE xy = {rc.left, rc.top};
        SetFixedXY(xy);
        SetFixedWidth(rc.right - rc.left);
        SetFixedHeight(rc.bottom - rc.top);
    } else if (wcscmp(pstrName, L"float") == 0) {
        CDuiString value(pstrValue);
        // A value without a comma is a plain boolean. With commas, it gives four edge percentages
        // and turns floating on.
        if (value.Find(L',') < 0) {
            SetFloat(ParseBool(pstrValue));
        } else {
            double v[4];
            ParseDoubles(pstrValue, v, 4);
            TPercentInfo pct;
            pct.left = v[0];
            pct.top = v[1];
            pct.right = v[2];
            pct.bottom = v[3];
            SetFloatPercent(pct);
            SetFloat(true);
        }
    } else if (wcscmp(pstrName, L"cover") == 0) {
        // Only stored; unlike the other attributes, no relayout or repaint is requested.
        m_bCover = ParseBool(pstrValue);
    } else if (wcscmp(pstrName, L"width") == 0) {
        // A value that is not a number reads as 0.
        SetFixedWidth(_wtoi(pstrValue));
    } else if (wcscmp(pstrName, L"height") == 0) {
        SetFixedHeight(_wtoi(pstrValue));
    } else if (wcscmp(pstrName, L"minwidth") == 0) {
        SetMinWidth(_wtoi(pstrValue));
    } else if (wcscmp(pstrName, L"maxwidth") == 0) {
        SetMaxWidth(_wtoi(pstrValue));
    } else if (wcscmp(pstrName, L"minheight") == 0) {
        SetMinHeight(_wtoi(pstrValue));
    } else if (wcscmp(pstrName, L"maxheight") == 0) {
        SetMaxHeight(_wtoi(pstrValue));
    } else if (wcscmp(pstrName, L"bkcolor") == 0) {
        SetBkColor(ParseColor(pstrValue));
    } else if (wcscmp(pstrName, L"bkimage") == 0) {
        SetBkImage(pstrValue);
    } else if (wcscmp(pstrName, L"visible") == 0) {
        SetVisible(ParseBool(pstrValue));
    } else if (wcscmp(pstrName, L"enabled") == 0) {
        SetEnabled(ParseBool(pstrValue));
    } else if (wcscmp(pstrName, L"mouse") == 0) {
        SetMouseEnabled(ParseBool(pstrValue));
    }
}

// Reads pairs such as name="a" text="b" one character at a time. Each complete pair is applied at
// once, so the pairs before a malformed one stay applied. A value cannot contain a double quote.
void CControlUI::SetAttributeList(LPCTSTR pstrList) {
    if (pstrList == nullptr) return;
    const wchar_t* p = pstrList;
    while (*p != L'\0') {
        CDuiString name;
        CDuiString value;
        while (*p != L'\0' && *p != L'=') name += *p++;
        // The '=' and both quotes are required; a pair missing any of them ends parsing.
        if (*p++ != L'=') return;
        if (*p++ != L'"') return;
        while (*p != L'\0' && *p != L'"') value += *p++;
        if (*p++ != L'"') return;
        SetAttribute(name, value);
        // Pairs are separated by exactly one blank; the list may end right after a value.
        if (*p == L'\0') return;
        if (*p++ != L' ') return;
    }
}

// The base control ignores the available space and asks for its fixed size.
SIZE CControlUI::EstimateSize(SIZE) { return m_cxyFixed; }

void CControlUI::ForEachInTree(const std::function<void(CControlUI*)>& visit) {
    // Pre-order: the control is visited before its covers.
    visit(this);
    for (CControlUI* cover : m_covers) cover->ForEachInTree(visit);
}

CControlUI* CControlUI::FindByName(LPCTSTR pstrName) {
    // The control's own name is checked before its covers, and the first match found is returned.
    if (m_sName == pstrName) return this;
    for (CControlUI* cover : m_covers) {
        if (CControlUI* found = cover->FindByName(pstrName)) return found;
    }
    return nullptr;
}

CControlUI* CControlUI::FindAt(POINT pt) {
    // A hidden control hides its covers too. Covers are only tested when the point lies inside the
    // host's rectangle.
    if (!IsVisible() || !::PtInRect(&m_rcItem, pt)) return nullptr;
    // Reverse order: the cover added last is painted last, so it is hit first.
    for (auto it = m_covers.rbegin(); it != m_covers.rend(); ++it) {
        if (CControlUI* found = (*it)->FindAt(pt)) return found;
    }
    return IsMouseEnabled() ? this : nullptr;
}

void CControlUI::DoEvent(TEventUI&) {}

void CControlUI::DoPaint(HDC hDC, const RECT& rcPaint) {
    RECT rcTemp;
    // Paints only where the dirty area overlaps the control. SaveDC and RestoreDC undo the added
    // clip, so later siblings are not clipped to it.
    if (!IsVisible() || !::IntersectRect(&rcTemp, &rcPaint, &m_rcItem)) return;
    int saved = ::SaveDC(hDC);
    ::IntersectClipRect(hDC, rcTemp.left, rcTemp.top, rcTemp.right, rcTemp.bottom);
    PaintBkColor(hDC);
    PaintBkImage(hDC);
    PaintStatusImage(hDC);
    PaintText(hDC);
    PaintChildren(hDC, rcTemp);
    // Covers are clipped to the host's visible part as well.
    for (CControlUI* cover : m_covers) cover->DoPaint(hDC, rcTemp);
    ::RestoreDC(hDC, saved);
}

void CControlUI::PaintChildren(HDC, const RECT&) {}

void CControlUI::PaintBkColor(HDC hDC) {
    // A colour of 0 means no background.
    if (m_dwBackColor == 0) return;
    // Only the colour; the alpha byte of the skin's colours is not blended.
    COLORREF color = RGB((m_dwBackColor >> 16) & 0xFF, (m_dwBackColor >> 8) & 0xFF, m_dwBackColor & 0xFF);
    // The brush is created and deleted on each paint.
    HBRUSH brush = ::CreateSolidBrush(color);
    ::FillRect(hDC, &m_rcItem, brush);
    ::DeleteObject(brush);
}

void CControlUI::PaintBkImage(HDC hDC) {
    if (!m_sBkImage.IsEmpty()) DrawImage(hDC, m_sBkImage);
}

void CControlUI::PaintStatusImage(HDC) {}

void CControlUI::PaintText(HDC) {}

void CControlUI::Invalidate() {
    // A hidden control asks for no repaint.
    if (m_pManager != nullptr && IsVisible()) m_pManager->Invalidate(m_rcItem);
}

void CControlUI::NeedUpdate() {
    if (m_pManager != nullptr) m_pManager->NeedUpdate();
}

void CControlUI::NeedParentUpdate() {
    if (m_pManager != nullptr) m_pManager->NeedUpdate();
}

bool CControlUI::DrawImage(HDC hDC, LPCTSTR pStrImage) {
    // With no manager, or no file name extracted by ImageFile, nothing is drawn and the result is
    // false.
    if (m_pManager == nullptr) return false;
    CDuiString file = ImageFile(pStrImage);
    if (file.IsEmpty()) return false;
    return m_pManager->DrawImageFile(hDC, m_rcItem, file);
}
