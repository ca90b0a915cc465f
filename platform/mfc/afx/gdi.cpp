/*
 * Implements handle ownership for the GDI wrappers. Attach refuses a null handle or a second one,
 * Detach hands the handle back without freeing it, and DeleteObject or DeleteDC free the handle
 * and clear it. FromHandle keeps one wrapper per device-context handle in a per-thread map until
 * DeleteTempMap empties it.
 */
#include "afx/gdi.h"

#include "afx/wnd.h"

#include <map>

BOOL CGdiObject::Attach(HGDIOBJ hObject) {
    if (hObject == nullptr || m_hObject != nullptr) return FALSE;
    m_hObject = hObject;
    return TRUE;
}

HGDIOBJ CGdiObject::Detach() {
    HGDIOBJ h = m_hObject;
    m_hObject = nullptr;
    return h;
}

BOOL CGdiObject::DeleteObject() {
    if (m_hObject == nullptr) return FALSE;
    return ::DeleteObject(Detach());
}

BOOL CBitmap::CreateCompatibleBitmap(CDC* pDC, int nWidth, int nHeight) {
    return Attach(::CreateCompatibleBitmap(pDC ? pDC->m_hDC : nullptr, nWidth, nHeight));
}

namespace {

struct TempDCs {
    std::map<HDC, CDC*> map;
    ~TempDCs() { Clear(); }
    void Clear() {
        for (auto& e : map) {
            e.second->m_hDC = nullptr;  // a temporary wrapper never deletes the handle
            delete e.second;
        }
        map.clear();
    }
};
thread_local TempDCs t_tempDCs;

}  // namespace

CDC::~CDC() {
    // CPaintDC and CClientDC detach in their own destructors, which run first, so this does not
    // delete their contexts.
    if (m_hDC != nullptr) ::DeleteDC(Detach());
}

CDC* CDC::FromHandle(HDC hDC) {
    if (hDC == nullptr) return nullptr;
    // operator[] inserts a null entry for a new handle, and the next lines fill it in; the same
    // handle then returns the same wrapper.
    CDC*& p = t_tempDCs.map[hDC];
    if (p == nullptr) {
        p = new CDC;
        p->m_hDC = hDC;
    }
    return p;
}

void CDC::DeleteTempMap() { t_tempDCs.Clear(); }

BOOL CDC::Attach(HDC hDC) {
    if (hDC == nullptr || m_hDC != nullptr) return FALSE;
    m_hDC = hDC;
    return TRUE;
}

HDC CDC::Detach() {
    HDC h = m_hDC;
    m_hDC = nullptr;
    return h;
}

BOOL CDC::CreateCompatibleDC(CDC* pDC) { return Attach(::CreateCompatibleDC(pDC ? pDC->m_hDC : nullptr)); }

BOOL CDC::DeleteDC() {
    if (m_hDC == nullptr) return FALSE;
    return ::DeleteDC(Detach());
}

CPaintDC::CPaintDC(CWnd* pWnd) : m_hWnd(pWnd ? pWnd->GetSafeHwnd() : nullptr) {
    Attach(::BeginPaint(m_hWnd, &m_ps));
}

CPaintDC::~CPaintDC() {
    ::EndPaint(m_hWnd, &m_ps);
    Detach();
}

CClientDC::CClientDC(CWnd* pWnd) : m_hWnd(pWnd ? pWnd->GetSafeHwnd() : nullptr) { Attach(::GetDC(m_hWnd)); }

CClientDC::~CClientDC() { ::ReleaseDC(m_hWnd, Detach()); }
