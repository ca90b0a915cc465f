// What the benchmarks share: a clock, medians, and the engine started with one browser window.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "include/cef_client.h"

inline double NowMs() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) * 1e3 / static_cast<double>(frequency.QuadPart);
}

inline double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Starts the engine (its own UI thread) and asks for a popup browser window of the client on url; false, with
// the reason printed, when the engine did not start.
inline bool StartEngineWithBrowser(const CefMainArgs& args, const char* name, CefRefPtr<CefClient> client,
                                   const CefString& url, int width, int height) {
    CefSettings settings;
    settings.multi_threaded_message_loop = true;
    settings.no_sandbox = true;
    if (!CefInitialize(args, settings, nullptr, nullptr)) {
        printf("%s: the engine did not start\n", name);
        return false;
    }
    CefWindowInfo wi;
    wi.SetAsPopup(nullptr, std::string(name) + " benchmark");
    wi.width = width;
    wi.height = height;
    CefBrowserHost::CreateBrowser(wi, client, url, CefBrowserSettings(), nullptr);
    return true;
}
