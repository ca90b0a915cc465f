// Rendering helpers for the painting tests: a 32-bit DIB to paint into, region colour statistics and PNG
// bytes.
#pragma once

#include <windows.h>

#include <ole2.h>
#include <shlobj.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

class Canvas {
public:
    Canvas(int width, int height);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    HDC dc() const { return m_dc; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    COLORREF Pixel(int x, int y) const;
    // Share of the pixels of a rectangle that are within tolerance of a colour (0..1).
    double Share(const RECT& r, COLORREF color, int tolerance = 24) const;
    // Pixels of a rectangle darker than a threshold (sum of channels).
    int DarkPixels(const RECT& r, int threshold = 300) const;
    // Pixels that differ between two rectangles of equal size.
    int Differences(const RECT& a, const RECT& b) const;
    bool SavePng(const std::wstring& path) const;

private:
    int m_width, m_height;
    HDC m_dc = nullptr;
    HBITMAP m_bitmap = nullptr;
    HGDIOBJ m_old = nullptr;
    unsigned char* m_bits = nullptr;
};

// A width x height picture of one colour, as PNG.
std::string SolidPng(int width, int height, COLORREF color);
// The window's own rendering of its client area (PrintWindow), whatever covers it on screen.
bool PrintWindowClient(HWND hwnd, Canvas* canvas);

// A data object holding global-memory blocks, as the shell's and browsers' drags carry them.
class TestDataObject : public IDataObject {
public:
    void Add(CLIPFORMAT f, const void* data, size_t size) {
        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, size);
        memcpy(GlobalLock(h), data, size);
        GlobalUnlock(h);
        m_formats.push_back({f, h});
    }
    void AddFiles(const std::vector<std::wstring>& files) {
        std::wstring list;
        for (auto& f : files) list += f + L'\0';
        list += L'\0';
        std::string block(sizeof(DROPFILES), '\0');
        DROPFILES* df = reinterpret_cast<DROPFILES*>(&block[0]);
        df->pFiles = sizeof(DROPFILES);
        df->fWide = TRUE;
        block.append(reinterpret_cast<const char*>(list.data()), list.size() * sizeof(wchar_t));
        Add(CF_HDROP, block.data(), block.size());
    }
    void AddText(CLIPFORMAT f, const std::wstring& s) { Add(f, s.c_str(), (s.size() + 1) * sizeof(wchar_t)); }
    ~TestDataObject() {
        for (auto& f : m_formats) GlobalFree(f.second);
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == IID_IDataObject) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --m_refs; }  // lives on the test's stack
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* fe, STGMEDIUM* sm) override {
        for (auto& f : m_formats)
            if (f.first == fe->cfFormat && (fe->tymed & TYMED_HGLOBAL)) {
                SIZE_T size = GlobalSize(f.second);
                HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, size);
                memcpy(GlobalLock(copy), GlobalLock(f.second), size);
                GlobalUnlock(copy);
                GlobalUnlock(f.second);
                sm->tymed = TYMED_HGLOBAL;
                sm->hGlobal = copy;
                sm->pUnkForRelease = nullptr;
                return S_OK;
            }
        return DV_E_FORMATETC;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* fe) override {
        for (auto& f : m_formats)
            if (f.first == fe->cfFormat) return S_OK;
        return DV_E_FORMATETC;
    }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
        out->ptd = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
        return OLE_E_ADVISENOTSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

private:
    ULONG m_refs = 1;
    std::vector<std::pair<CLIPFORMAT, HGLOBAL>> m_formats;
};
