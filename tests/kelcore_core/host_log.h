// A host implementing ICefBrowserImpl that logs every call as text with its thread.
#pragma once

#include <windows.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "cef_browser_impl.h"
#include "cef_web_browser.h"
#include "include/internal/cef_string.h"

// The host side of one browser: logs every call as text, with the calling thread.
class LoggingHost : public ICefBrowserImpl {
public:
    // One logged call: its text and the id of the thread it ran on, so tests can check which
    // thread the core called from.
    struct Call {
        std::string text;
        DWORD thread;
    };

    // Canned answers for OnBeforePopup when onPopup is unset, for DoClose, OnBeforeBrowse and
    // IsDropForbidden.
    int popupAnswer = 0;
    bool doCloseAnswer = false;
    bool browseAnswer = false;
    bool dropForbidden = false;
    // Each OnBeforePopup call overwrites this with the new browser it was offered, outside the
    // lock.
    ICefWebBrowser* lastNewBrowser = nullptr;
    // Optional hooks run inside the calls.
    std::function<void(ICefWebBrowser*)> onCreated;
    // When set, its result is returned in place of popupAnswer.
    std::function<int(ICefWebBrowser*)> onPopup;
    std::function<void()> onBeforeClose;

    // Returns a copy taken under the lock, so a test can read while other threads keep logging.
    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_calls;
    }
    // The texts alone, in log order, with the thread ids dropped.
    std::vector<std::string> Texts() {
        std::vector<std::string> out;
        for (auto& c : Calls()) out.push_back(c.text);
        return out;
    }
    void Clear() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_calls.clear();
    }

    // Hooks run after Log has released the lock, so a hook may call Calls or Clear without
    // deadlocking.
    void OnBrowserCreated(ICefWebBrowser* browser, int reserved) override {
        Log("OnBrowserCreated " + std::to_string(reserved));
        if (onCreated) onCreated(browser);
    }
    int OnBeforePopup(ICefWebBrowser*, int, const wchar_t* url, const wchar_t* frameName,
                      ICefWebBrowser* newBrowser, int x, int y, int w, int h) override {
        lastNewBrowser = newBrowser;
        Log("OnBeforePopup " + N(url) + " " + N(frameName) + " " + std::to_string(x) + "," +
            std::to_string(y) + "," + std::to_string(w) + "," + std::to_string(h));
        return onPopup ? onPopup(newBrowser) : popupAnswer;
    }
    void OnBeforeClose() override {
        Log("OnBeforeClose");
        if (onBeforeClose) onBeforeClose();
    }
    bool DoClose() override {
        Log("DoClose");
        return doCloseAnswer;
    }
    bool OnBeforeBrowse(ICefWebBrowser*, int, const wchar_t* url, bool redirect) override {
        Log("OnBeforeBrowse " + N(url) + (redirect ? " redirect" : ""));
        return browseAnswer;
    }
    void Reserved5(ICefWebBrowser*, int, int) override { Log("Reserved5"); }
    // These strings are narrow, and a null one logs as empty rather than as N's (null).
    void OnResourceLoadComplete(ICefWebBrowser*, int, const char* url, const char* headers) override {
        Log(std::string("OnResourceLoadComplete ") + (url ? url : "") + " [" + (headers ? headers : "") +
            "]");
    }
    void OnLoadingStateChange(ICefWebBrowser*, bool loading, bool back, bool forward) override {
        // std::to_string of a bool gives 1 or 0, joined with no spaces, so loading with only back
        // available logs "OnLoadingStateChange 110".
        Log("OnLoadingStateChange " + std::to_string(loading) + std::to_string(back) +
            std::to_string(forward));
    }
    void OnLoadStart(ICefWebBrowser*, const wchar_t* url) override { Log("OnLoadStart " + N(url)); }
    void OnLoadEnd(ICefWebBrowser*, const wchar_t* url, int status) override {
        Log("OnLoadEnd " + N(url) + " " + std::to_string(status));
    }
    void OnLoadError(ICefWebBrowser*, const wchar_t* url, const wchar_t* text, int code) override {
        Log("OnLoadError " + N(url) + " " + N(text) + " " + std::to_string(code));
    }
    void OnBeforeDownload(ICefWebBrowser*, int, const wchar_t* url, const wchar_t* name) override {
        Log("OnBeforeDownload " + N(url) + " " + N(name));
    }
    bool IsDropForbidden(ICefWebBrowser*, int, const wchar_t* url) override {
        Log("IsDropForbidden " + N(url));
        return dropForbidden;
    }
    void OnFirstDocumentLoaded() override { Log("OnFirstDocumentLoaded"); }
    void OnAddressChange(ICefWebBrowser*, const wchar_t* url) override { Log("OnAddressChange " + N(url)); }
    void OnTitleChange(ICefWebBrowser*, int, const wchar_t* title) override {
        Log("OnTitleChange " + N(title));
    }
    void OnFaviconURLChange(ICefWebBrowser*, const wchar_t* url) override {
        Log("OnFaviconURLChange " + N(url));
    }
    void OnFullscreenModeChange(ICefWebBrowser*, bool fullscreen) override {
        Log("OnFullscreenModeChange " + std::to_string(fullscreen));
    }
    void Reserved18(int, int) override { Log("Reserved18"); }
    void OnExternalInvoke(ICefWebBrowser*, int, const wchar_t* name, int argc, const wchar_t**,
                          ICefV8Retval*) override {
        Log("OnExternalInvoke " + N(name) + " " + std::to_string(argc));
    }
    int OpenUrl(ICefWebBrowser*, int, const wchar_t*, int) override {
        Log("OpenUrl");
        return 0;
    }
    void Reserved21(int, int) override { Log("Reserved21"); }
    void Reserved22(int, int, int) override { Log("Reserved22"); }
    void Reserved23(int, int, int, int) override { Log("Reserved23"); }

    // Converts through CefString's ToString to a narrow string and prints a null pointer as
    // (null).
    static std::string N(const wchar_t* text) {
        return text ? CefString(text).ToString() : std::string("(null)");
    }

private:
    // Every override logs through here, so all records share one lock and keep arrival order.
    void Log(const std::string& text) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_calls.push_back({text, GetCurrentThreadId()});
    }
    std::mutex m_lock;
    std::vector<Call> m_calls;
};
