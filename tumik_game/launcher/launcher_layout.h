// The launcher layout "layout.xml": images, button and login-page rectangles, and the game's names and
// addresses. Read once per process, relative to the directory current at start, and never written.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct LauncherLayoutItem {
    LauncherLayoutItem();

    // Read as x = left, y = top, width = right, height = bottom. Zero until a "location" of the item matches.
    RECT rect;
    std::wstring url;
    std::wstring normal;
    std::wstring down;
    std::wstring enter;
};

class LauncherLayout {
public:
    // The process-wide layout, read on first use.
    static LauncherLayout* Instance();

    std::wstring background;
    LauncherLayoutItem MIN;
    LauncherLayoutItem CLOSE;
    std::vector<LauncherLayoutItem> anchors;
    LauncherLayoutItem ver;
    LauncherLayoutItem MainView;
    std::wstring GameName;
    std::wstring GameNameZh;
    std::wstring SelfUpdateUrl;
    std::wstring GameStartWebFlag;
};

extern LauncherLayout* g_launcherLayout;

// Default images, then the layout file of the launcher folder; always 1.
int LoadLauncherLayout(LauncherLayout* layout);
int SetDefaultLauncherImages(LauncherLayout* layout);
// False only when the file cannot be loaded; fields the file does not give keep their values.
bool ParseLauncherLayout(std::wstring path, LauncherLayout* layout);
// ".\res\launcher\<fileName>" with the letters A-Z lower-cased.
std::wstring LauncherResourcePath(std::wstring fileName);
// "rect(a,b,c,d)" from the first character, case-insensitive, spaces allowed before each number. True and out
// written only on a full match; out is untouched otherwise.
bool ParseRect(std::wstring text, RECT* out);
