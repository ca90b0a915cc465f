/*
 * Bridges OLE drag and drop to the browser's callbacks. Register initialises OLE, creates the
 * target holding one reference and registers it for the window. DragEnter turns the data object
 * into read-only drag data and asks onEnter whether to refuse. DragOver and Drop reuse that answer
 * through Effect, and Drop converts the screen point to client coordinates before calling onDrop.
 * The data and the refusal live only from DragEnter until DragLeave or Drop.
 */
#include "paint/drop_target.h"

#include "paint/drag_data_impl.h"

namespace cef_engine {

namespace {

// Translates DROPEFFECT bits into CEF's operation mask one bit at a time; any other bits are
// dropped.
cef_drag_operations_mask_t MaskOf(DWORD effect) {
    int m = DRAG_OPERATION_NONE;
    if (effect & DROPEFFECT_COPY) m |= DRAG_OPERATION_COPY;
    if (effect & DROPEFFECT_LINK) m |= DRAG_OPERATION_LINK;
    if (effect & DROPEFFECT_MOVE) m |= DRAG_OPERATION_MOVE;
    return static_cast<cef_drag_operations_mask_t>(m);
}

}  // namespace

DropTarget::DropTarget(HWND hwnd, EnterFn onEnter, DropFn onDrop)
    : m_hwnd(hwnd), m_onEnter(std::move(onEnter)), m_onDrop(std::move(onDrop)) {}

DropTarget* DropTarget::Register(HWND hwnd, EnterFn onEnter, DropFn onDrop) {
    HRESULT hr = OleInitialize(nullptr);  // S_FALSE when this thread already has it
    if (FAILED(hr)) return nullptr;
    DropTarget* t = new DropTarget(hwnd, std::move(onEnter), std::move(onDrop));
    // On failure, releasing the initial reference deletes the new target.
    if (RegisterDragDrop(hwnd, t) != S_OK) {
        t->Release();
        return nullptr;
    }
    t->m_registered = true;
    return t;
}

void DropTarget::Revoke() {
    if (m_registered && IsWindow(m_hwnd)) RevokeDragDrop(m_hwnd);
    m_registered = false;
    m_onEnter = nullptr;
    m_onDrop = nullptr;
    m_data = nullptr;
    // Drops the reference the target was created with; any references OLE still holds keep it
    // alive until they are released.
    Release();
}

HRESULT DropTarget::QueryInterface(REFIID riid, void** out) {
    if (!out) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDropTarget) {
        *out = static_cast<IDropTarget*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG DropTarget::AddRef() { return ++m_refs; }

ULONG DropTarget::Release() {
    ULONG n = --m_refs;
    if (n == 0) delete this;
    return n;
}

// Picks a single effect from those the source allows, preferring copy, then link, then move. For
// example, allowing COPY|MOVE gives COPY.
DWORD DropTarget::Effect(DWORD allowed) const {
    if (m_refused || !m_data) return DROPEFFECT_NONE;
    if (allowed & DROPEFFECT_COPY) return DROPEFFECT_COPY;
    if (allowed & DROPEFFECT_LINK) return DROPEFFECT_LINK;
    if (allowed & DROPEFFECT_MOVE) return DROPEFFECT_MOVE;
    return DROPEFFECT_NONE;
}

HRESULT DropTarget::DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect) {
    if (!effect) return E_INVALIDARG;
    m_data = DragDataImpl::FromDataObject(data).get();
    // An empty onEnter accepts every drag.
    m_refused = m_onEnter ? m_onEnter(m_data, MaskOf(*effect)) : false;
    *effect = Effect(*effect);
    return S_OK;
}

HRESULT DropTarget::DragOver(DWORD, POINTL, DWORD* effect) {
    if (!effect) return E_INVALIDARG;
    *effect = Effect(*effect);
    return S_OK;
}

HRESULT DropTarget::DragLeave() {
    m_data = nullptr;
    m_refused = false;
    return S_OK;
}

HRESULT DropTarget::Drop(IDataObject*, DWORD, POINTL pt, DWORD* effect) {
    if (!effect) return E_INVALIDARG;
    *effect = Effect(*effect);
    if (*effect != DROPEFFECT_NONE && m_onDrop) {
        POINT client = {pt.x, pt.y};
        ScreenToClient(m_hwnd, &client);
        m_onDrop(m_data, client);
    }
    m_data = nullptr;
    m_refused = false;
    return S_OK;
}

}  // namespace cef_engine
