/*
 * Wraps a top-down 32-bit DIB section selected into a memory DC, so a window can be printed into
 * dc() and its pixels read straight from memory. Pixel is the single read path, and the region
 * measures (colour share, dark count, differences) are built on it. GDI+ encodes PNGs, either from
 * the canvas to a file or as a solid-colour picture returned as bytes.
 */
#include "paint_support.h"

#include <gdiplus.h>
#include <shlwapi.h>

#include <cstdlib>

#include "paint/page_painter.h"

namespace {

const CLSID kPngEncoder = {0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};

}  // namespace

// The negative height makes the DIB top-down, so row y starts at m_bits + y*width*4, as Pixel
// assumes. Selecting the bitmap makes drawing on m_dc land in m_bits, and the replaced object is
// kept for the destructor.
Canvas::Canvas(int width, int height) : m_width(width), m_height(height) {
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;  // top-down
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    m_dc = CreateCompatibleDC(nullptr);
    m_bitmap = CreateDIBSection(m_dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    m_bits = static_cast<unsigned char*>(bits);
    m_old = SelectObject(m_dc, m_bitmap);
}

Canvas::~Canvas() {
    // The original object goes back into the DC before DeleteObject, since a bitmap still selected
    // into a DC is not deleted.
    SelectObject(m_dc, m_old);
    DeleteObject(m_bitmap);
    DeleteDC(m_dc);
}

COLORREF Canvas::Pixel(int x, int y) const {
    // Coordinates off the canvas, or a failed allocation, give CLR_INVALID, so callers may pass
    // rectangles that overrun the canvas.
    if (x < 0 || y < 0 || x >= m_width || y >= m_height || !m_bits) return CLR_INVALID;
    GdiFlush();
    // Bytes are stored B, G, R, unused, hence the reversed RGB. For example, on a 100-wide canvas,
    // (3,2) reads offset (2*100+3)*4 = 812.
    const unsigned char* p = m_bits + ((size_t)y * m_width + x) * 4;
    return RGB(p[2], p[1], p[0]);
}

// Only pixels on the canvas are counted. Each channel separately must lie within tolerance, and an
// empty rectangle returns 0 rather than dividing by zero.
double Canvas::Share(const RECT& r, COLORREF color, int tolerance) const {
    int n = 0, match = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            COLORREF c = Pixel(x, y);
            if (c == CLR_INVALID) continue;
            ++n;
            if (abs((int)GetRValue(c) - (int)GetRValue(color)) <= tolerance &&
                abs((int)GetGValue(c) - (int)GetGValue(color)) <= tolerance &&
                abs((int)GetBValue(c) - (int)GetBValue(color)) <= tolerance)
                ++match;
        }
    return n ? (double)match / n : 0;
}

int Canvas::DarkPixels(const RECT& r, int threshold) const {
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            COLORREF c = Pixel(x, y);
            // With the default threshold of 300, (100,100,99) sums to 299 and counts, while
            // (100,100,100) does not.
            if (c != CLR_INVALID && GetRValue(c) + GetGValue(c) + GetBValue(c) < threshold) ++n;
        }
    return n;
}

// Only a's size is used and b is read at the same offsets. Two off-canvas reads both give
// CLR_INVALID and so count as equal.
int Canvas::Differences(const RECT& a, const RECT& b) const {
    int n = 0;
    for (int y = 0; y < a.bottom - a.top; ++y)
        for (int x = 0; x < a.right - a.left; ++x)
            if (Pixel(a.left + x, a.top + y) != Pixel(b.left + x, b.top + y)) ++n;
    return n;
}

bool Canvas::SavePng(const std::wstring& path) const {
    cef_engine::EnsureGdiplus();
    GdiFlush();
    // Wraps m_bits with stride width*4 after flushing pending GDI drawing.
    Gdiplus::Bitmap bmp(m_width, m_height, m_width * 4, PixelFormat32bppRGB, m_bits);
    return bmp.Save(path.c_str(), &kPngEncoder, nullptr) == Gdiplus::Ok;
}

std::string SolidPng(int width, int height, COLORREF color) {
    cef_engine::EnsureGdiplus();
    Gdiplus::Bitmap bmp(width, height, PixelFormat32bppARGB);
    {
        // The Graphics scope ends before Save, so the clear is complete when the bitmap is
        // encoded.
        Gdiplus::Graphics g(&bmp);
        g.Clear(Gdiplus::Color(255, GetRValue(color), GetGValue(color), GetBValue(color)));
    }
    IStream* stream = SHCreateMemStream(nullptr, 0);
    std::string out;
    if (!stream) return out;
    if (bmp.Save(stream, &kPngEncoder, nullptr) == Gdiplus::Ok) {
        STATSTG st = {};
        stream->Stat(&st, STATFLAG_NONAME);
        LARGE_INTEGER zero = {};
        // Save leaves the stream at its end, so it is rewound before reading cbSize bytes. If Save
        // or stream creation fails, the result is an empty string.
        stream->Seek(zero, STREAM_SEEK_SET, nullptr);
        out.resize((size_t)st.cbSize.QuadPart);
        ULONG got = 0;
        stream->Read(&out[0], (ULONG)out.size(), &got);
        out.resize(got);
    }
    stream->Release();
    return out;
}

bool PrintWindowClient(HWND hwnd, Canvas* canvas) {
    // PW_CLIENTONLY limits the copy to the client area, matching a canvas sized to it.
    return PrintWindow(hwnd, canvas->dc(), PW_CLIENTONLY) != FALSE;
}
