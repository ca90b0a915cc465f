/*
 * Loads the launcher's layout once. Default image paths are set first, then layout.xml under
 * .\res\launcher overrides rectangles and adds anchors, URLs and names. Rectangles come from
 * "rect(a,b,c,d)" texts, whose four numbers go into left, top, right and bottom in that order.
 * Every resource path is lower-cased, so names written with capitals still match lower-case files.
 */
#include "launcher_layout.h"

#include <climits>
#include <cwctype>

#include "markup.h"

LauncherLayout* g_launcherLayout = nullptr;

LauncherLayoutItem::LauncherLayoutItem() : rect{0, 0, 0, 0} {}

// Made on the first call and published only after loading has finished; the object is never freed.
LauncherLayout* LauncherLayout::Instance() {
    if (!g_launcherLayout) {
        LauncherLayout* layout = new LauncherLayout();
        LoadLauncherLayout(layout);
        g_launcherLayout = layout;
    }
    return g_launcherLayout;
}

// Returns 1 even when layout.xml is missing or fails to load; the default images then remain and
// no anchors are added.
int LoadLauncherLayout(LauncherLayout* layout) {
    SetDefaultLauncherImages(layout);
    ParseLauncherLayout(LauncherResourcePath(L"layout.xml"), layout);
    return 1;
}

int SetDefaultLauncherImages(LauncherLayout* layout) {
    layout->background = LauncherResourcePath(L"background.png");
    layout->CLOSE.normal = LauncherResourcePath(L"close_normal.png");
    layout->CLOSE.down = LauncherResourcePath(L"close_down.png");
    layout->CLOSE.enter = LauncherResourcePath(L"close_enter.png");
    layout->MIN.normal = LauncherResourcePath(L"min_normal.png");
    layout->MIN.down = LauncherResourcePath(L"min_down.png");
    layout->MIN.enter = LauncherResourcePath(L"min_enter.png");
    return 1;
}

// Example: "anchor1_Enter.png" becomes ".\res\launcher\anchor1_enter.png"; only A to Z are
// lowered.
std::wstring LauncherResourcePath(std::wstring fileName) {
    std::wstring path = L".\\res\\launcher\\" + fileName;
    for (wchar_t& c : path) {
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return path;
}

namespace {

// One "%d" of the scan: optional white space, optional sign, digits; false on no digits or overflow.
bool ScanInt(const wchar_t*& p, LONG* out) {
    while (*p && iswspace(*p)) ++p;
    bool negative = false;
    if (*p == L'+' || *p == L'-') negative = (*p++ == L'-');
    if (*p < L'0' || *p > L'9') return false;
    long long value = 0;
    while (*p >= L'0' && *p <= L'9') {
        value = value * 10 + (*p++ - L'0');
        // Stops once the magnitude passes INT_MAX + 1, so the long long never overflows. That
        // bound still lets "-2147483648" through, while the range check below rejects
        // "2147483648".
        if (value > static_cast<long long>(INT_MAX) + 1) return false;
    }
    if (negative) value = -value;
    if (value > INT_MAX || value < INT_MIN) return false;
    *out = static_cast<LONG>(value);
    return true;
}

// Advances p past each matched character; on a mismatch p is left part way, and the callers then
// fail anyway.
bool Expect(const wchar_t*& p, const wchar_t* literal) {
    for (; *literal; ++literal, ++p) {
        if (*p != *literal) return false;
    }
    return true;
}

}  // namespace

// Example: "Rect(10, 20,300,40)" gives left 10, top 20, right 300 and bottom 40. White space is
// accepted only before each number, text before "rect(" fails, and text after ")" is ignored. out
// is written only after all four numbers parse, so a bad text leaves the rectangle as it was.
bool ParseRect(std::wstring text, RECT* out) {
    for (wchar_t& c : text) {
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    if (text.find(L"rect") == std::wstring::npos) return false;
    const wchar_t* p = text.c_str();
    LONG v[4];
    if (!Expect(p, L"rect(")) return false;
    for (int i = 0; i < 4; ++i) {
        if (!ScanInt(p, &v[i])) return false;
        if (!Expect(p, i < 3 ? L"," : L")")) return false;
    }
    out->left = v[0];
    out->top = v[1];
    out->right = v[2];
    out->bottom = v[3];
    return true;
}

namespace {

// Finds "location" after the current position and parses its "value" into rect; an element without a location
// of its own keeps its rectangle rather than taking over an earlier element's.
void ReadLocation(CMarkup& xml, RECT* rect) {
    if (xml.FindElem(L"location")) ParseRect(xml.GetAttrib(L"value"), rect);
}

}  // namespace

bool ParseLauncherLayout(std::wstring path, LauncherLayout* layout) {
    CMarkup xml;
    if (!xml.Load(path.c_str())) return false;
    // Enters the root element, whatever its name; each section below is looked up among its
    // children.
    xml.FindElem();
    xml.IntoElem();

    if (xml.FindElem(L"anchor")) {
        xml.IntoElem();
        int n = 0;
        // n counts anchors from 1 and names their images, so the third anchor uses
        // anchor3_normal.png, anchor3_down.png and anchor3_enter.png.
        while (xml.FindElem(L"anchor")) {
            ++n;
            xml.IntoElem();
            LauncherLayoutItem item;
            ReadLocation(xml, &item.rect);
            // url is searched for after location, within the same anchor.
            if (xml.FindElem(L"url")) item.url = xml.GetAttrib(L"value");
            std::wstring number = std::to_wstring(n);
            item.normal = LauncherResourcePath(L"anchor" + number + L"_normal.png");
            item.down = LauncherResourcePath(L"anchor" + number + L"_down.png");
            item.enter = LauncherResourcePath(L"anchor" + number + L"_Enter.png");
            xml.OutOfElem();
            layout->anchors.push_back(item);
        }
        xml.OutOfElem();
        // Resetting the position lets the next section be found wherever it sits among the root's
        // children.
        xml.ResetMainPos();
    }

    if (xml.FindElem(L"menu")) {
        xml.IntoElem();
        if (xml.FindElem(L"MIN")) {
            xml.IntoElem();
            ReadLocation(xml, &layout->MIN.rect);
            xml.OutOfElem();
        }
        if (xml.FindElem(L"CLOSE")) {
            xml.IntoElem();
            ReadLocation(xml, &layout->CLOSE.rect);
            xml.OutOfElem();
        }
        xml.OutOfElem();
        xml.ResetMainPos();
    }

    if (xml.FindElem(L"MainView")) {
        xml.IntoElem();
        ReadLocation(xml, &layout->MainView.rect);
        if (xml.FindElem(L"url")) layout->MainView.url = xml.GetAttrib(L"value");
        xml.OutOfElem();
        xml.ResetMainPos();
    }

    if (xml.FindElem(L"ver")) {
        xml.IntoElem();
        ReadLocation(xml, &layout->ver.rect);
        xml.OutOfElem();
        xml.ResetMainPos();
    }

    // These four are searched one after another without a reset in between, each search going on
    // from where the previous one left the position.
    if (xml.FindElem(L"GameName")) layout->GameName = xml.GetAttrib(L"value");
    if (xml.FindElem(L"GameNameZh")) layout->GameNameZh = xml.GetAttrib(L"value");
    if (xml.FindElem(L"SelfUpdateUrl")) layout->SelfUpdateUrl = xml.GetAttrib(L"value");
    if (xml.FindElem(L"GameStartWebFlag")) layout->GameStartWebFlag = xml.GetAttrib(L"value");
    return true;
}
