// Pixels of the screen as the display shows them, for tests that look at what a window drew.
#pragma once

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace kel_test {

// The pixels at some points of the screen as GDI reads them back. Under Wine this is what Wine drew for its
// windows, which the X display may not show (a window hidden there by a window above it reads back drawn);
// empty when the screen cannot be read.
inline std::vector<COLORREF> DisplayPixels(const std::vector<POINT>& points) {
    std::vector<COLORREF> out;
    HDC screen = GetDC(nullptr);
    if (!screen) return out;
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, 1, 1);
    HGDIOBJ old = SelectObject(mem, bmp);
    for (POINT at : points) {
        BitBlt(mem, 0, 0, 1, 1, screen, at.x, at.y, SRCCOPY);
        out.push_back(GetPixel(mem, 0, 0));
    }
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return out;
}

inline bool NearColour(COLORREF a, COLORREF b, int tolerance = 8) {
    return abs(GetRValue(a) - GetRValue(b)) <= tolerance && abs(GetGValue(a) - GetGValue(b)) <= tolerance &&
           abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

inline std::string HexColour(COLORREF c) {
    char text[16];
    snprintf(text, sizeof(text), "#%02x%02x%02x", GetRValue(c), GetGValue(c), GetBValue(c));
    return text;
}

// Whether the top-level window at a point of the screen belongs to a process (its windows are not covered
// there by another program's).
inline bool ProcessOwnsPoint(DWORD pid, POINT at) {
    HWND window = WindowFromPoint(at);
    DWORD owner = 0;
    if (window) GetWindowThreadProcessId(window, &owner);
    return owner == pid;
}

// Waits until each point shows its colour on the display, where the process's windows are not covered by
// another program's; `seen` tells what the points showed last.
inline bool DisplayShows(DWORD pid, const std::vector<POINT>& points, const std::vector<COLORREF>& want,
                         unsigned timeoutMs, std::string* seen, int tolerance = 10) {
    DWORD start = GetTickCount();
    for (;;) {
        std::vector<COLORREF> shown = DisplayPixels(points);
        bool all = shown.size() == points.size();
        if (seen) seen->clear();
        for (size_t i = 0; i < shown.size(); ++i) {
            bool mine = ProcessOwnsPoint(pid, points[i]);
            bool match = mine && NearColour(shown[i], want[i], tolerance);
            all = all && match;
            if (seen)
                *seen += "(" + std::to_string(points[i].x) + "," + std::to_string(points[i].y) + ") " +
                         HexColour(shown[i]) + (match ? "" : " wanted " + HexColour(want[i])) +
                         (mine ? "" : " covered") + "; ";
        }
        if (all) return true;
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(100);
    }
}

}  // namespace kel_test
