// The OLE drop target of a browser window: a drag that enters asks the drag handler (through onEnter) and is
// refused for its whole stay when that answers true; an accepted drop is passed on through onDrop.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <atomic>
#include <functional>

#include "include/cef_drag_data.h"
#include "include/internal/cef_types.h"

namespace cef_engine {

class DropTarget : public IDropTarget {
public:
    // onEnter: true cancels the drag. onDrop: the data and the client point of an accepted drop.
    typedef std::function<bool(CefRefPtr<CefDragData> data, cef_drag_operations_mask_t mask)> EnterFn;
    typedef std::function<void(CefRefPtr<CefDragData> data, POINT client)> DropFn;

    DropTarget(HWND hwnd, EnterFn onEnter, DropFn onDrop);

    // Registers a new target for the window (OLE is initialised on the calling thread as needed); null on
    // failure. Revoke undoes it and drops the registration's reference.
    static DropTarget* Register(HWND hwnd, EnterFn onEnter, DropFn onDrop);
    void Revoke();

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // IDropTarget
    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD keys, POINTL pt, DWORD* effect) override;
    HRESULT STDMETHODCALLTYPE DragOver(DWORD keys, POINTL pt, DWORD* effect) override;
    HRESULT STDMETHODCALLTYPE DragLeave() override;
    HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD keys, POINTL pt, DWORD* effect) override;

private:
    virtual ~DropTarget() {}
    DWORD Effect(DWORD allowed) const;

    HWND m_hwnd;
    EnterFn m_onEnter;
    DropFn m_onDrop;
    std::atomic<ULONG> m_refs{1};
    CefRefPtr<CefDragData> m_data;
    bool m_refused = false;
    bool m_registered = false;
};

}  // namespace cef_engine
