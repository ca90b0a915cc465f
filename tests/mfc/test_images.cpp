/*
 * Helpers for the window tests, built on GDI+ and plain GDI. PNG files are drawn in memory and
 * saved through the PNG encoder, which is found by its MIME type. Screen pixels are read through a
 * memory DC. The calling thread's queue is drained until a condition holds or a deadline passes.
 * StartGdiplus must run before any of the GDI+ helpers here. GdiSlotsKept compares the
 * handle-table slots of two runs of brushes, one before and one after the given work, to count the
 * GDI objects that work keeps.
 */
#include "test_images.h"

#include "afxwin.h"

#include <set>
#include <vector>

namespace mfc_test {

namespace {

// Gets the size first and then fills one byte buffer. The ImageCodecInfo array sits at the start
// of that buffer and its strings live in the same buffer, so the buffer must outlive the search.
bool PngEncoder(CLSID* clsid) {
    UINT count = 0, size = 0;
    // A size of 0 means there are no encoders, and the function fails instead of reading an empty
    // buffer.
    if (Gdiplus::GetImageEncodersSize(&count, &size) != Gdiplus::Ok || size == 0) return false;
    std::vector<BYTE> buf(size);
    auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buf.data());
    if (Gdiplus::GetImageEncoders(count, size, codecs) != Gdiplus::Ok) return false;
    for (UINT i = 0; i < count; ++i) {
        if (wcscmp(codecs[i].MimeType, L"image/png") == 0) {
            *clsid = codecs[i].Clsid;
            return true;
        }
    }
    return false;
}

bool SaveBitmap(Gdiplus::Bitmap& bmp, const std::wstring& path) {
    CLSID png;
    return PngEncoder(&png) && bmp.Save(path.c_str(), &png, nullptr) == Gdiplus::Ok;
}

}  // namespace

void StartGdiplus() {
    // Static token: once a start has given a token, a later call returns at once.
    static ULONG_PTR token = 0;
    if (token != 0) return;
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&token, &input, nullptr);
}

bool WritePng(const std::wstring& path, int w, int h, Gdiplus::Color fill) {
    Gdiplus::Bitmap bmp(w, h, PixelFormat32bppARGB);
    if (bmp.GetLastStatus() != Gdiplus::Ok) return false;
    {
        Gdiplus::Graphics g(&bmp);
        g.Clear(fill);
    }
    return SaveBitmap(bmp, path);
}

bool WriteBackgroundPng(const std::wstring& path, int w, int h) {
    Gdiplus::Bitmap bmp(w, h, PixelFormat32bppARGB);
    if (bmp.GetLastStatus() != Gdiplus::Ok) return false;
    {
        Gdiplus::Graphics g(&bmp);
        g.Clear(Gdiplus::Color(255, 30, 60, 120));
        // Replaces the pixels, so the band itself is half transparent.
        g.SetCompositingMode(Gdiplus::CompositingModeSourceCopy);
        Gdiplus::SolidBrush band(Gdiplus::Color(128, 255, 255, 255));
        // The band is 40 rows centred on the middle; for h = 240 it covers rows 100 to 139.
        g.FillRectangle(&band, 0, h / 2 - 20, w, 40);
        g.SetCompositingMode(Gdiplus::CompositingModeSourceOver);
        Gdiplus::Pen frame(Gdiplus::Color(255, 250, 200, 40), 6);
        // A 6-pixel pen is centred on the outline, so the offset 3 and the size w - 7 keep it
        // inside: for w = 400 the pen covers columns 0 to 399.
        g.DrawRectangle(&frame, 3, 3, w - 7, h - 7);
    }
    return SaveBitmap(bmp, path);
}

bool PumpUntil(const std::function<bool()>& done, unsigned timeoutMs) {
    DWORD start = GetTickCount();
    for (;;) {
        MSG msg;
        // Drains everything queued before done() is asked, so handlers the test has triggered have
        // run first.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) continue;  // a test's application ended; not this loop's business
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (done()) return true;
        // The unsigned tick difference stays right even when the counter wraps.
        if (GetTickCount() - start > timeoutMs) return false;
        // Waits up to 10 ms, or until any input arrives, instead of spinning.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

void PumpFor(unsigned ms) {
    DWORD start = GetTickCount();
    // The deadline is one second past ms, so the loop ends on the elapsed-time condition and not
    // on the time-out.
    PumpUntil([&] { return GetTickCount() - start >= ms; }, ms + 1000);
}

COLORREF ScreenPixel(int x, int y) {
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, 1, 1);
    HGDIOBJ old = SelectObject(mem, bmp);
    // Copies just the one pixel into a 1x1 compatible bitmap and reads it there.
    BitBlt(mem, 0, 0, 1, 1, screen, x, y, SRCCOPY);
    COLORREF c = GetPixel(mem, 0, 0);
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return c;
}

bool SaveScreenPng(const std::wstring& path) {
    int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, w, h);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, w, h, screen, 0, 0, SRCCOPY);
    // The bitmap is deselected before GDI+ wraps it, because GDI+ must not be given a bitmap that
    // is selected into a DC.
    SelectObject(mem, old);
    bool ok;
    {
        Gdiplus::Bitmap image(bmp, nullptr);
        ok = image.GetLastStatus() == Gdiplus::Ok && SaveBitmap(image, path);
    }
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return ok;
}

int GdiSlotsKept(const std::function<void()>& work) {
    const int kRun = 3000;
    std::vector<HBRUSH> brushes(kRun);
    std::set<UINT_PTR> slots;
    for (int i = 0; i < kRun; ++i) {
        brushes[i] = CreateSolidBrush(RGB(i & 0xFF, 0, 0));
        // Keeps only the low 16 bits, which are the table slot; the upper bits of a reused handle
        // differ, so only slots are compared.
        slots.insert(reinterpret_cast<UINT_PTR>(brushes[i]) & 0xFFFF);
    }
    // Frees in reverse order, so last-freed-first reuse gives the second run the first run's slots
    // in the same order.
    for (int i = kRun - 1; i >= 0; --i) DeleteObject(brushes[i]);
    work();
    int kept = 0;
    for (int i = 0; i < kRun; ++i) {
        brushes[i] = CreateSolidBrush(RGB(i & 0xFF, 0, 0));
        // A brush that lands outside the first run's slots means one of those slots is still held
        // by something work made.
        if (slots.count(reinterpret_cast<UINT_PTR>(brushes[i]) & 0xFFFF) == 0) ++kept;
    }
    for (int i = kRun - 1; i >= 0; --i) DeleteObject(brushes[i]);
    return kept;
}

bool RegisterDialogClass(const wchar_t* name) {
    WNDCLASSW wc{};
    HINSTANCE inst = GetModuleHandleW(nullptr);
    // Copies the class information of the system dialog class "#32770" for this module, and fails
    // if that lookup fails.
    if (!GetClassInfoW(inst, L"#32770", &wc)) return false;
    wc.lpszClassName = name;
    return AfxRegisterClass(&wc) != FALSE;
}

}  // namespace mfc_test
