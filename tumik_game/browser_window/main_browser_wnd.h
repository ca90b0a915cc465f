// The tabbed browser window.
#pragma once

#include <string>

#include "webbrowser_view.h"

class IMainBrowserWnd : public IWebbrowserView {
public:
    // Runs code in the active browser's main frame; with all, in every browser too (the active one twice).
    virtual void ExecuteJS(const wchar_t* code, bool all) = 0;

protected:
    ~IMainBrowserWnd() = default;
};

// The script that Navigate runs: the URL goes in as a JavaScript string literal, so no URL can end the
// literal and add code of its own.
std::wstring NavigateScript(const wchar_t* url);
// text as a single-quoted JavaScript string literal, quotes included; null gives ''.
std::wstring JsStringLiteral(const wchar_t* text);
