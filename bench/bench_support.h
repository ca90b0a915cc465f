// What the benchmarks share: a clock, medians, and the engine started with one browser window.
#pragma once

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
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

// Writes a small page of that text into the temporary folder, named after the benchmark and this process; its
// path.
inline std::wstring TempPage(const wchar_t* prefix, const char* text) {
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    std::wstring page = std::wstring(dir) + prefix + std::to_wstring(GetCurrentProcessId()) + L".html";
    std::ofstream(page.c_str()) << "<html><body><p>" << text << "</p></body></html>";
    return page;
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

// A benchmark's browser client: the browser once made, its main frame's load and its close, under one lock that a
// subclass's own state shares (Set changes it and wakes the waiters of Wait). Subclasses add the reference count.
class BenchClient : public CefClient, public CefLoadHandler, public CefLifeSpanHandler {
public:
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }

    void OnAfterCreated(CefRefPtr<CefBrowser> browser) override { Set([&] { m_browser = browser; }); }
    void OnBeforeClose(CefRefPtr<CefBrowser>) override {
        Set([&] {
            m_closed = true;
            m_browser = nullptr;
        });
    }
    void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, int) override {
        if (frame->IsMain()) Set([&] { m_loaded = true; });
    }

    CefRefPtr<CefBrowser> WaitLoaded() {
        Wait(60, [this] { return m_loaded && m_browser; });
        std::lock_guard<std::mutex> l(m_lock);
        return m_browser;
    }
    bool WaitClosed() {
        return Wait(10, [this] { return m_closed; });
    }

protected:
    template <typename F>
    void Set(F change) {
        std::lock_guard<std::mutex> l(m_lock);
        change();
        m_cv.notify_all();
    }
    template <typename F>
    bool Wait(int seconds, F done) {
        std::unique_lock<std::mutex> l(m_lock);
        return m_cv.wait_for(l, std::chrono::seconds(seconds), done);
    }

    std::mutex m_lock;

private:
    std::condition_variable m_cv;
    CefRefPtr<CefBrowser> m_browser;
    bool m_loaded = false, m_closed = false;
};
