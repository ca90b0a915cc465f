// Pixels of the screen as the display shows them, for tests that look at what a window drew.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_env.h"

namespace kel_test {

// A part of the screen as the X display shows it, taken from outside Wine: ImageMagick's `import` reads the
// root window's pixels (the X server's frame buffer). Under Wine only this tells whether a window really shows:
// Wine's own reads of the screen give what Wine drew. (xwd's picture of the root is not used: it composes
// windows by colour map and leaves black a window that lies wholly inside another of Wine's windows.)
struct Screenshot {
    RECT area{};
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    // The colour at a point of the screen; black outside the area.
    COLORREF At(int x, int y) const {
        x -= area.left;
        y -= area.top;
        if (x < 0 || y < 0 || x >= width || y >= height) return RGB(0, 0, 0);
        const unsigned char* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        return RGB(p[0], p[1], p[2]);
    }
};

// Takes the screenshot with a Unix shell that Wine starts (Wine keeps no handle to a Unix process: the picture
// is awaited as a file, renamed into place once complete). `error` says what failed.
inline bool TakeXScreenshot(const RECT& area, Screenshot* out, std::string* error) {
    static int counter = 0;
    std::string name = "/tmp/kel_shot_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++counter);
    std::string geometry = std::to_string(area.right - area.left) + "x" + std::to_string(area.bottom - area.top) +
                           "+" + std::to_string(area.left) + "+" + std::to_string(area.top);
    std::string script = "import -silent -window root -crop " + geometry + " +repage -depth 8 ppm:" + name +
                         ".part && mv " + name + ".part " + name + ".ppm";
    std::wstring command = L"/bin/sh -c \"" + std::wstring(script.begin(), script.end()) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(L"/bin/sh", &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        *error = "could not start /bin/sh (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    if (pi.hProcess) CloseHandle(pi.hProcess);
    if (pi.hThread) CloseHandle(pi.hThread);
    std::wstring file = L"Z:" + std::wstring(name.begin(), name.end()) + L".ppm";
    for (auto& c : file)
        if (c == L'/') c = L'\\';
    std::string bytes;
    DWORD start = GetTickCount();
    while (!ReadFileBytes(file, &bytes)) {
        if (GetTickCount() - start > 20000) {
            *error = "no screenshot from ImageMagick's import (is it installed, is DISPLAY set?)";
            return false;
        }
        Sleep(50);
    }
    DeleteFileW(file.c_str());
    // Binary PPM: "P6", width, height, maximum value, one white-space character, then the samples.
    size_t pos = 0;
    auto token = [&]() {
        std::string word;
        while (pos < bytes.size()) {
            char c = bytes[pos];
            if (c == '#') {
                while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
            } else if (isspace(static_cast<unsigned char>(c))) {
                if (!word.empty()) break;
                ++pos;
            } else {
                word += c;
                ++pos;
            }
        }
        return word;
    };
    std::string magic = token();
    int width = atoi(token().c_str()), height = atoi(token().c_str()), maximum = atoi(token().c_str());
    ++pos;
    size_t size = static_cast<size_t>(width) * height * 3;
    if (magic != "P6" || maximum != 255 || width <= 0 || height <= 0 || bytes.size() < pos + size) {
        *error = "unreadable screenshot (" + std::to_string(bytes.size()) + " bytes)";
        return false;
    }
    out->area = area;
    out->width = width;
    out->height = height;
    out->rgb.assign(bytes.begin() + pos, bytes.begin() + pos + size);
    return true;
}

// The pixels at some points of the screen as the X display shows them (one screenshot of the rectangle around
// them); empty when no screenshot could be taken, with `error` telling why.
inline std::vector<COLORREF> DisplayPixels(const std::vector<POINT>& points, std::string* error) {
    std::vector<COLORREF> out;
    if (points.empty()) return out;
    RECT area{points[0].x, points[0].y, points[0].x + 1, points[0].y + 1};
    for (POINT at : points) {
        area.left = std::min(area.left, at.x);
        area.top = std::min(area.top, at.y);
        area.right = std::max(area.right, at.x + 1);
        area.bottom = std::max(area.bottom, at.y + 1);
    }
    Screenshot shot;
    if (!TakeXScreenshot(area, &shot, error)) return out;
    for (POINT at : points) out.push_back(shot.At(at.x, at.y));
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
        std::string error;
        std::vector<COLORREF> shown = DisplayPixels(points, &error);
        bool all = shown.size() == points.size();
        if (seen) *seen = error;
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
