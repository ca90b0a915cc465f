/*
 * Fills g_windowConfig from an XML file over compiled-in defaults. ReadWindowConfig enters the
 * root element, then looks in turn for WindowSize, Browser and Funlist, entering each one,
 * overwriting the fields its children give, and stepping back out; any element the file omits
 * keeps its default. LoadWindowConfig runs this once per process, guarded by g_windowConfigLoaded.
 */
#include "window_config.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "markup.h"

// Defaults: window 0.88 by 0.86 of the screen, popups 0.6 by 0.6, both at least 800x600; browser
// edges left 2, top 20; normal list with 88x88 items, 3 per row and border 16; big list with 4 per
// row and horizontal gap 60.
WindowConfig g_windowConfig = {
    {{0.88f, 0.86f}, {0.6f, 0.6f}, {800, 600}, {800, 600}},
    {{2, 20}, {2, 20}},
    {{{{88, 88}, {0, 0}, {3}, {0, 0}}, {16}}, {{88, 88}, {0, 0}, {4}, {60, 0}}},
};
int g_windowConfigLoaded = 0;

namespace {

// A value that is not a number reads as 0 and overwrites the default instead of keeping it.
int ReadInt(const CMarkup& xml, const wchar_t* attrib) { return _wtoi(xml.GetAttrib(attrib).c_str()); }

// _wtof narrowed to single precision; values beyond its range saturate instead of overflowing.
float ReadFloat(const CMarkup& xml, const wchar_t* attrib) {
    // Example: "1e39" parses above FLT_MAX and is stored as FLT_MAX, not as infinity.
    double value = _wtof(xml.GetAttrib(attrib).c_str());
    if (std::isnan(value)) return 0.0f;
    if (value > FLT_MAX) return FLT_MAX;
    if (value < -FLT_MAX) return -FLT_MAX;
    return static_cast<float>(value);
}

// FindElem searches forward from its last match, so the children must come in this order; one
// placed before an earlier-read sibling is not found.
void ReadFunlistBase(CMarkup& xml, WindowConfig::FunlistBase* list) {
    if (xml.FindElem(L"ItemSize")) {
        list->ItemSize.width = ReadInt(xml, L"width");
        list->ItemSize.height = ReadInt(xml, L"height");
    }
    if (xml.FindElem(L"IconSize")) {
        list->IconSize.MaxWidth = ReadInt(xml, L"MaxWidth");
        list->IconSize.MaxHeight = ReadInt(xml, L"MaxHeight");
    }
    if (xml.FindElem(L"ItemNumPerRow")) list->ItemNumPerRow.value = ReadInt(xml, L"value");
    if (xml.FindElem(L"DisBetweenItem")) {
        list->DisBetweenItem.h = ReadInt(xml, L"h");
        list->DisBetweenItem.v = ReadInt(xml, L"v");
    }
}

}  // namespace

bool ReadWindowConfig(const wchar_t* path, WindowConfig* config) {
    CMarkup xml;
    if (!xml.Load(path)) return false;
    // The root element's name is not checked.
    xml.FindElem();
    xml.IntoElem();

    if (xml.FindElem(L"WindowSize") && xml.IntoElem()) {
        auto& s = config->WindowSize;
        if (xml.FindElem(L"WindowPerScreen")) {
            s.WindowPerScreen.x = ReadFloat(xml, L"x");
            s.WindowPerScreen.y = ReadFloat(xml, L"y");
        }
        if (xml.FindElem(L"PopWindowPer")) {
            s.PopWindowPer.x = ReadFloat(xml, L"x");
            s.PopWindowPer.y = ReadFloat(xml, L"y");
        }
        if (xml.FindElem(L"MinSize")) {
            s.MinSize.cx = ReadInt(xml, L"cx");
            s.MinSize.cy = ReadInt(xml, L"cy");
        }
        if (xml.FindElem(L"PopMinSize")) {
            s.PopMinSize.cx = ReadInt(xml, L"cx");
            s.PopMinSize.cy = ReadInt(xml, L"cy");
        }
        xml.OutOfElem();
        // ResetMainPos makes the next search start at the root's first child again, so the three
        // sections may appear in any order.
        xml.ResetMainPos();
    }

    if (xml.FindElem(L"Browser") && xml.IntoElem()) {
        auto& b = config->Browser;
        if (xml.FindElem(L"size")) {
            b.size.left = ReadInt(xml, L"left");
            b.size.top = ReadInt(xml, L"top");
        }
        if (xml.FindElem(L"PopSize")) {
            b.PopSize.left = ReadInt(xml, L"left");
            b.PopSize.top = ReadInt(xml, L"top");
        }
        xml.OutOfElem();
        xml.ResetMainPos();
    }

    if (xml.FindElem(L"Funlist") && xml.IntoElem()) {
        auto& f = config->Funlist;
        if (xml.FindElem(L"Normal") && xml.IntoElem()) {
            ReadFunlistBase(xml, &f.Normal);
            // Found only if it follows the base elements read just before it.
            if (xml.FindElem(L"DisBetweenBorder")) f.Normal.DisBetweenBorder.value = ReadInt(xml, L"value");
            // No ResetMainPos here, so Big is found only when it comes after Normal.
            xml.OutOfElem();
        }
        if (xml.FindElem(L"Big") && xml.IntoElem()) {
            ReadFunlistBase(xml, &f.Big);
            xml.OutOfElem();
        }
        xml.OutOfElem();
        xml.ResetMainPos();
    }
    // True once the file has loaded, whichever sections it held.
    return true;
}

WindowConfig* LoadWindowConfig() {
    if (g_windowConfigLoaded) return &g_windowConfig;
    g_windowConfigLoaded = 1;  // before reading: a failed read is not retried
    ReadWindowConfig(L"res\\window_config.xml", &g_windowConfig);
    return &g_windowConfig;
}
