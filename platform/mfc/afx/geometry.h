// CPoint, CSize and CRect: the Win32 structures with constructors and the few helpers the client uses.
#pragma once

#include <windows.h>

// Derives from POINT, so a CPoint can be passed wherever a POINT is taken.
class CPoint : public POINT {
public:
    CPoint() : POINT{0, 0} {}
    CPoint(int initX, int initY) : POINT{initX, initY} {}
    CPoint(POINT pt) : POINT(pt) {}
    // The signed low and high words of a mouse message's lParam.
    explicit CPoint(LPARAM dwPoint)
        : POINT{static_cast<short>(LOWORD(dwPoint)), static_cast<short>(HIWORD(dwPoint))} {}
    void Offset(int dx, int dy) {
        x += dx;
        y += dy;
    }
    bool operator==(POINT pt) const { return x == pt.x && y == pt.y; }
    bool operator!=(POINT pt) const { return !(*this == pt); }
};

class CSize : public SIZE {
public:
    CSize() : SIZE{0, 0} {}
    CSize(int initCX, int initCY) : SIZE{initCX, initCY} {}
};

class CRect : public RECT {
public:
    CRect() : RECT{0, 0, 0, 0} {}
    CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
    CRect(const RECT& rc) : RECT(rc) {}
    // Builds the rectangle from a corner and an extent: corner (10, 20) with size (30, 40) gives
    // left 10, top 20, right 40, bottom 60.
    CRect(POINT topLeft, SIZE size) : RECT{topLeft.x, topLeft.y, topLeft.x + size.cx, topLeft.y + size.cy} {}

    // These conversions let a CRect go straight to Win32 calls that take LPRECT or LPCRECT.
    operator LPRECT() { return this; }
    operator LPCRECT() const { return this; }

    // Width and Height come out negative when the rectangle is inverted.
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    CSize Size() const { return CSize(Width(), Height()); }
    CPoint TopLeft() const { return CPoint(left, top); }
    CPoint BottomRight() const { return CPoint(right, bottom); }
    // Integer division rounds toward zero, so left 0 and right 5 give x 2.
    CPoint CenterPoint() const { return CPoint((left + right) / 2, (top + bottom) / 2); }
    BOOL IsRectEmpty() const { return ::IsRectEmpty(this); }
    BOOL PtInRect(POINT pt) const { return ::PtInRect(this, pt); }
    void SetRect(int l, int t, int r, int b) { ::SetRect(this, l, t, r, b); }
    void OffsetRect(int dx, int dy) { ::OffsetRect(this, dx, dy); }
    // EqualRect compares all four edges exactly, so two empty rectangles with different
    // coordinates are unequal.
    bool operator==(const RECT& rc) const { return ::EqualRect(this, &rc) != 0; }
    bool operator!=(const RECT& rc) const { return !(*this == rc); }
};
