/*
 * Wraps a comctl32 image list handle; Create works only while no list is held, and DeleteImageList
 * clears the handle. The drag calls pass straight to the ImageList drag functions, with the lock
 * window's handle or null.
 */
#include "afx/image_list.h"

#include "afx/wnd.h"

BOOL CImageList::Create(int cx, int cy, UINT nFlags, int nInitial, int nGrow) {
    // Refuses to create a second list instead of overwriting the held handle.
    if (m_hImageList != nullptr) return FALSE;
    m_hImageList = ImageList_Create(cx, cy, nFlags, nInitial, nGrow);
    return m_hImageList != nullptr;
}

BOOL CImageList::DeleteImageList() {
    if (m_hImageList == nullptr) return FALSE;
    BOOL ok = ImageList_Destroy(m_hImageList);
    // The handle is cleared even if the destroy call fails, so the object then reads as empty.
    m_hImageList = nullptr;
    return ok;
}

int CImageList::Add(CBitmap* pbmImage, COLORREF crMask) {
    if (m_hImageList == nullptr || pbmImage == nullptr) return -1;
    return ImageList_AddMasked(m_hImageList, static_cast<HBITMAP>(pbmImage->m_hObject), crMask);
}

BOOL CImageList::BeginDrag(int nImage, CPoint ptHotSpot) {
    return ImageList_BeginDrag(m_hImageList, nImage, ptHotSpot.x, ptHotSpot.y);
}

BOOL CImageList::DragEnter(CWnd* pWndLock, CPoint point) {
    return ImageList_DragEnter(pWndLock ? pWndLock->GetSafeHwnd() : nullptr, point.x, point.y);
}

BOOL CImageList::DragLeave(CWnd* pWndLock) {
    return ImageList_DragLeave(pWndLock ? pWndLock->GetSafeHwnd() : nullptr);
}
