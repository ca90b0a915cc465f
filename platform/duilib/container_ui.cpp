/*
 * Holds child controls in order and owns them: the destructor deletes them, and Remove either
 * deletes a child or hands it to the paint manager's delayed cleanup. The plain container's SetPos
 * gives each visible child the inner rectangle or its float rectangle. The horizontal and vertical
 * layouts instead go through LayOutLine, which places children one after another along a line.
 * Tree walks and name lookup visit the container before its children, while hit testing tries the
 * children first, topmost first.
 */
#include "container_ui.h"

#include <algorithm>

#include "paint_manager_ui.h"
#include "src/attribute_text.h"

CContainerUI::CContainerUI() = default;

CContainerUI::~CContainerUI() {
    for (CControlUI* item : m_items) delete item;
}

LPCTSTR CContainerUI::GetClass() const { return L"ContainerUI"; }

LPVOID CContainerUI::GetInterface(LPCTSTR pstrName) {
    if (wcscmp(pstrName, DUI_CTR_CONTAINER) == 0) return this;
    return CControlUI::GetInterface(pstrName);
}

CControlUI* CContainerUI::GetItemAt(int iIndex) const {
    // Negative indexes, and indexes at or past the count, give null instead of failing.
    if (iIndex < 0 || iIndex >= GetCount()) return nullptr;
    return m_items[static_cast<size_t>(iIndex)];
}

bool CContainerUI::Add(CControlUI* pControl) { return AddAt(pControl, GetCount()); }

bool CContainerUI::AddAt(CControlUI* pControl, int iIndex) {
    // An index equal to the count appends, which is how Add works. A null control or any larger
    // index is refused and leaves the container unchanged.
    if (pControl == nullptr || iIndex < 0 || iIndex > GetCount()) return false;
    m_items.insert(m_items.begin() + iIndex, pControl);
    if (m_pManager != nullptr) {
        // With a manager, the new child is initialized under it with this container as parent.
        // Without one it only learns its parent, and gets a manager later through SetManager.
        m_pManager->InitControls(pControl, this);
    } else {
        pControl->SetManager(nullptr, this, false);
    }
    NeedUpdate();
    return true;
}

bool CContainerUI::Remove(CControlUI* pControl) {
    auto it = std::find(m_items.begin(), m_items.end(), pControl);
    if (it == m_items.end()) return false;
    m_items.erase(it);
    NeedUpdate();
    // With a manager, deletion is deferred to the manager's delayed cleanup after ReapObjects;
    // without one the child is deleted at once. In both cases it has already left m_items.
    if (m_pManager != nullptr) {
        Invalidate();
        m_pManager->ReapObjects(pControl);
        m_pManager->AddDelayedCleanup(pControl);
    } else {
        delete pControl;
    }
    return true;
}

void CContainerUI::SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit) {
    // Children are moved to the new manager before the container itself.
    for (CControlUI* item : m_items) item->SetManager(pManager, this, bInit);
    CControlUI::SetManager(pManager, pParent, bInit);
}

void CContainerUI::SetAttribute(LPCTSTR pstrName, LPCTSTR pstrValue) {
    if (wcscmp(pstrName, L"inset") == 0) {
        SetInset(duilib_detail::ParseRect(pstrValue));
    } else if (wcscmp(pstrName, L"childpadding") == 0) {
        SetChildPadding(_wtoi(pstrValue));
    } else {
        CControlUI::SetAttribute(pstrName, pstrValue);
    }
}

void CContainerUI::SetInset(RECT rcInset) {
    m_rcInset = rcInset;
    NeedUpdate();
}

void CContainerUI::SetChildPadding(int iPadding) {
    m_iChildPadding = iPadding;
    NeedUpdate();
}

RECT CContainerUI::InnerRect() const {
    RECT rc = m_rcItem;
    rc.left += m_rcInset.left;
    rc.top += m_rcInset.top;
    rc.right -= m_rcInset.right;
    rc.bottom -= m_rcInset.bottom;
    // Insets larger than the item collapse the inner area instead of inverting it. A 20-wide item
    // with left and right insets of 15 gives left 15 and right raised from 5 to 15, an empty
    // rectangle.
    if (rc.right < rc.left) rc.right = rc.left;
    if (rc.bottom < rc.top) rc.bottom = rc.top;
    return rc;
}

void CContainerUI::SetPos(RECT rc) {
    CControlUI::SetPos(rc);
    RECT inner = InnerRect();
    for (CControlUI* item : m_items) {
        if (!item->IsVisible()) continue;
        // Every visible non-float child gets the same full inner rectangle, so a plain container
        // stacks its children over one another.
        item->SetPos(item->IsFloat() ? FloatRect(item, m_rcItem) : inner);
    }
}

void CContainerUI::ForEachInTree(const std::function<void(CControlUI*)>& visit) {
    CControlUI::ForEachInTree(visit);
    for (CControlUI* item : m_items) item->ForEachInTree(visit);
}

CControlUI* CContainerUI::FindByName(LPCTSTR pstrName) {
    if (CControlUI* found = CControlUI::FindByName(pstrName)) return found;
    for (CControlUI* item : m_items) {
        if (CControlUI* found = item->FindByName(pstrName)) return found;
    }
    return nullptr;
}

CControlUI* CContainerUI::FindAt(POINT pt) {
    if (!IsVisible() || !::PtInRect(&m_rcItem, pt)) return nullptr;
    // Controls from GetCoverAt are tested before any item, highest index first.
    for (int i = GetCoverCount() - 1; i >= 0; --i) {
        if (CControlUI* found = GetCoverAt(i)->FindAt(pt)) return found;
    }
    // Later items are painted above earlier ones, so they are hit first.
    for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
        if (CControlUI* found = (*it)->FindAt(pt)) return found;
    }
    // A point inside the container that hits no child selects the container only if it takes mouse
    // input.
    return IsMouseEnabled() ? this : nullptr;
}

void CContainerUI::PaintChildren(HDC hDC, const RECT& rcPaint) {
    for (CControlUI* item : m_items) item->DoPaint(hDC, rcPaint);
}

namespace {

int Clamp(int value, int low, int high) { return std::max(low, std::min(value, high)); }

}  // namespace

LPCTSTR CHorizontalLayoutUI::GetClass() const { return L"HorizontalLayoutUI"; }

LPVOID CHorizontalLayoutUI::GetInterface(LPCTSTR pstrName) {
    if (wcscmp(pstrName, DUI_CTR_HORIZONTALLAYOUT) == 0) return this;
    return CContainerUI::GetInterface(pstrName);
}

void CContainerUI::LayOutLine(bool horizontal) {
    RECT inner = InnerRect();
    SIZE available = {inner.right - inner.left, inner.bottom - inner.top};
    // Extent along the line, and across it, of a size or a rectangle.
    auto along = [horizontal](SIZE sz) { return horizontal ? sz.cx : sz.cy; };
    auto across = [horizontal](SIZE sz) { return horizontal ? sz.cy : sz.cx; };
    auto clampAlong = [horizontal](CControlUI* item, int v) {
        return horizontal ? Clamp(v, item->GetMinWidth(), item->GetMaxWidth())
                          : Clamp(v, item->GetMinHeight(), item->GetMaxHeight());
    };
    auto clampAcross = [horizontal](CControlUI* item, int v) {
        return horizontal ? Clamp(v, item->GetMinHeight(), item->GetMaxHeight())
                          : Clamp(v, item->GetMinWidth(), item->GetMaxWidth());
    };
    // Items without an extent share what the fixed ones leave; the last of them takes the rest.
    int adjustables = 0;
    int fixed = 0;
    int placed = 0;
    for (CControlUI* item : m_items) {
        if (!item->IsVisible() || item->IsFloat()) continue;
        SIZE sz = item->EstimateSize(available);
        if (along(sz) == 0) {
            ++adjustables;
        } else {
            fixed += clampAlong(item, along(sz));
        }
        ++placed;
    }
    // Padding sits only between placed items: three items with padding 10 add 20.
    if (placed > 1) fixed += (placed - 1) * m_iChildPadding;
    int room = static_cast<int>(along(available));
    // Example: room 300, one fixed item of 100, two adjustable items, padding 10. Then fixed is
    // 120, expand is 90 and remaining is 180. The first adjustable takes 90 and the last takes the
    // 90 left, giving spans 0-100, 110-200 and 210-300. With 181 left over, expand truncates to 90
    // and the last item takes 91.
    int expand = adjustables > 0 ? std::max(0, (room - fixed) / adjustables) : 0;
    // When the fixed items overflow, expand and remaining are both 0, so adjustable items shrink
    // to their minimum extent.
    int remaining = std::max(0, room - fixed);
    int pos = horizontal ? inner.left : inner.top;
    int seenAdjustables = 0;
    for (CControlUI* item : m_items) {
        if (!item->IsVisible()) continue;
        // Float items were skipped by the first pass, so they take no room and no padding. They
        // are placed against m_rcItem, not the inner rectangle.
        if (item->IsFloat()) {
            item->SetPos(FloatRect(item, m_rcItem));
            continue;
        }
        SIZE sz = item->EstimateSize(available);
        int length;
        if (along(sz) == 0) {
            ++seenAdjustables;
            // Clamping can make an adjustable item differ from its share. Remaining drops by what
            // the item really took, so the last adjustable absorbs the difference.
            length = clampAlong(item, seenAdjustables == adjustables ? remaining : expand);
            remaining = std::max(0, remaining - length);
        } else {
            length = clampAlong(item, along(sz));
        }
        // A zero cross extent fills the inner rectangle's cross size, still bounded by the item's
        // minimum and maximum.
        int width = clampAcross(item, across(sz) == 0 ? static_cast<int>(across(available))
                                                      : static_cast<int>(across(sz)));
        RECT rcItem = horizontal ? RECT{pos, inner.top, pos + length, inner.top + width}
                                 : RECT{inner.left, pos, inner.left + width, pos + length};
        item->SetPos(rcItem);
        pos += length + m_iChildPadding;
    }
}

void CHorizontalLayoutUI::SetPos(RECT rc) {
    CControlUI::SetPos(rc);
    // The base SetPos stores the rectangle first, because LayOutLine reads m_rcItem through
    // InnerRect.
    LayOutLine(true);
}

LPCTSTR CVerticalLayoutUI::GetClass() const { return L"VerticalLayoutUI"; }

LPVOID CVerticalLayoutUI::GetInterface(LPCTSTR pstrName) {
    if (wcscmp(pstrName, DUI_CTR_VERTICALLAYOUT) == 0) return this;
    return CContainerUI::GetInterface(pstrName);
}

void CVerticalLayoutUI::SetPos(RECT rc) {
    CControlUI::SetPos(rc);
    LayOutLine(false);
}
