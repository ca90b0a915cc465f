// Rendering helpers for the painting tests: a 32-bit DIB to paint into, region colour statistics and PNG
// bytes.
#pragma once

#include <windows.h>

#include <string>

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
// Copies a window's client area into a canvas (the window must be visible).
bool CaptureWindow(HWND hwnd, Canvas* canvas);
