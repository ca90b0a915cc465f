/*
 * Drag callbacks: returning true from OnDragEnter cancels a drag entering the browser, and
 * OnDraggableRegionsChanged passes the page's draggable regions as a vector of CefDraggableRegion
 * values; both default to doing nothing.
 */
#pragma once

#include <vector>

#include "include/cef_base.h"
#include "include/cef_browser.h"
#include "include/cef_drag_data.h"

struct CefDraggableRegion {
    CefRect bounds;
    int draggable;
};

// Drag events, on the UI thread.
class CefDragHandler : public virtual CefBaseRefCounted {
public:
    typedef cef_drag_operations_mask_t DragOperationsMask;

    // True cancels the drag.
    virtual bool OnDragEnter(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> dragData,
                             DragOperationsMask mask) {
        (void)browser, (void)dragData, (void)mask;
        return false;
    }
    virtual void OnDraggableRegionsChanged(CefRefPtr<CefBrowser> browser,
                                           const std::vector<CefDraggableRegion>& regions) {
        (void)browser, (void)regions;
    }
};
