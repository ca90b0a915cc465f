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
    if (iIndex < 0 || iIndex >= GetCount()) return nullptr;
    return m_items[static_cast<size_t>(iIndex)];
}

bool CContainerUI::Add(CControlUI* pControl) { return AddAt(pControl, GetCount()); }

bool CContainerUI::AddAt(CControlUI* pControl, int iIndex) {
    if (pControl == nullptr || iIndex < 0 || iIndex > GetCount()) return false;
    m_items.insert(m_items.begin() + iIndex, pControl);
    if (m_pManager != nullptr) {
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
    if (rc.right < rc.left) rc.right = rc.left;
    if (rc.bottom < rc.top) rc.bottom = rc.top;
    return rc;
}

void CContainerUI::SetPos(RECT rc) {
    CControlUI::SetPos(rc);
    RECT inner = InnerRect();
    for (CControlUI* item : m_items) {
        if (!item->IsVisible()) continue;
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
    for (int i = GetCoverCount() - 1; i >= 0; --i) {
        if (CControlUI* found = GetCoverAt(i)->FindAt(pt)) return found;
    }
    // Later items are painted above earlier ones, so they are hit first.
    for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
        if (CControlUI* found = (*it)->FindAt(pt)) return found;
    }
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

void CHorizontalLayoutUI::SetPos(RECT rc) {
    CControlUI::SetPos(rc);
    RECT inner = InnerRect();
    SIZE available = {inner.right - inner.left, inner.bottom - inner.top};
    // Items without a width share what the fixed ones leave; the last of them takes the rest.
    int adjustables = 0;
    int fixed = 0;
    int placed = 0;
    for (CControlUI* item : m_items) {
        if (!item->IsVisible() || item->IsFloat()) continue;
        SIZE sz = item->EstimateSize(available);
        if (sz.cx == 0) {
            ++adjustables;
        } else {
            fixed += Clamp(sz.cx, item->GetMinWidth(), item->GetMaxWidth());
        }
        ++placed;
    }
    if (placed > 1) fixed += (placed - 1) * m_iChildPadding;
    int expand = adjustables > 0 ? std::max(0, (static_cast<int>(available.cx) - fixed) / adjustables) : 0;
    int remaining = std::max(0, static_cast<int>(available.cx) - fixed);
    int x = inner.left;
    int seenAdjustables = 0;
    for (CControlUI* item : m_items) {
        if (!item->IsVisible()) continue;
        if (item->IsFloat()) {
            item->SetPos(FloatRect(item, m_rcItem));
            continue;
        }
        SIZE sz = item->EstimateSize(available);
        int cx;
        if (sz.cx == 0) {
            ++seenAdjustables;
            cx = seenAdjustables == adjustables ? remaining : expand;
            cx = Clamp(cx, item->GetMinWidth(), item->GetMaxWidth());
            remaining = std::max(0, remaining - cx);
        } else {
            cx = Clamp(sz.cx, item->GetMinWidth(), item->GetMaxWidth());
        }
        int cy = sz.cy == 0 ? static_cast<int>(available.cy) : static_cast<int>(sz.cy);
        cy = Clamp(cy, item->GetMinHeight(), item->GetMaxHeight());
        RECT rcItem = {x, inner.top, x + cx, inner.top + cy};
        item->SetPos(rcItem);
        x += cx + m_iChildPadding;
    }
}

LPCTSTR CVerticalLayoutUI::GetClass() const { return L"VerticalLayoutUI"; }

LPVOID CVerticalLayoutUI::GetInterface(LPCTSTR pstrName) {
    if (wcscmp(pstrName, DUI_CTR_VERTICALLAYOUT) == 0) return this;
    return CContainerUI::GetInterface(pstrName);
}

void CVerticalLayoutUI::SetPos(RECT rc) {
    CControlUI::SetPos(rc);
    RECT inner = InnerRect();
    SIZE available = {inner.right - inner.left, inner.bottom - inner.top};
    int adjustables = 0;
    int fixed = 0;
    int placed = 0;
    for (CControlUI* item : m_items) {
        if (!item->IsVisible() || item->IsFloat()) continue;
        SIZE sz = item->EstimateSize(available);
        if (sz.cy == 0) {
            ++adjustables;
        } else {
            fixed += Clamp(sz.cy, item->GetMinHeight(), item->GetMaxHeight());
        }
        ++placed;
    }
    if (placed > 1) fixed += (placed - 1) * m_iChildPadding;
    int expand = adjustables > 0 ? std::max(0, (static_cast<int>(available.cy) - fixed) / adjustables) : 0;
    int remaining = std::max(0, static_cast<int>(available.cy) - fixed);
    int y = inner.top;
    int seenAdjustables = 0;
    for (CControlUI* item : m_items) {
        if (!item->IsVisible()) continue;
        if (item->IsFloat()) {
            item->SetPos(FloatRect(item, m_rcItem));
            continue;
        }
        SIZE sz = item->EstimateSize(available);
        int cy;
        if (sz.cy == 0) {
            ++seenAdjustables;
            cy = seenAdjustables == adjustables ? remaining : expand;
            cy = Clamp(cy, item->GetMinHeight(), item->GetMaxHeight());
            remaining = std::max(0, remaining - cy);
        } else {
            cy = Clamp(sz.cy, item->GetMinHeight(), item->GetMaxHeight());
        }
        int cx = sz.cx == 0 ? static_cast<int>(available.cx) : static_cast<int>(sz.cx);
        cx = Clamp(cx, item->GetMinWidth(), item->GetMaxWidth());
        RECT rcItem = {inner.left, y, inner.left + cx, y + cy};
        item->SetPos(rcItem);
        y += cy + m_iChildPadding;
    }
}
