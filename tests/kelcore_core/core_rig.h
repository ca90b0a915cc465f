// A browser object with a logging host and a fake engine browser, created the way the engine creates one.
#pragma once

#include <windows.h>

#include "cef_web_browser_object.h"
#include "fake_engine.h"
#include "fakes.h"
#include "test_env.h"

// A wide string as the UTF-8 the bridge carries.
inline std::string U8(const std::wstring& s) { return CefString(s).ToString(); }

struct CoreRig {
    LoggingHost host;
    CCefWebBrowser* object;
    CefRefPtr<CWebClient> client;
    CefRefPtr<FakeBrowser> browser;

    explicit CoreRig(const std::wstring& url = L"http://site.test/page", bool create = true) {
        fake_engine::Reset();
        browser = new FakeBrowser(url);
        object = new CCefWebBrowser();
        client = object->GetClient();
        RECT rect = {0, 0, 100, 100};
        object->Create(nullptr, rect, url.c_str(), &host, 0, nullptr, 0, 0);
        if (create) {
            client->OnAfterCreated(browser.get());
            host.Clear();
        }
    }
    ~CoreRig() {
        if (!object->IsClosed()) client->OnBeforeClose(browser.get());
        delete object;
    }
};

// Makes a folder current for the test's lifetime, optionally with the developer-keys marker file in it.
class CurrentDir {
public:
    explicit CurrentDir(bool marker) {
        GetCurrentDirectoryW(MAX_PATH, m_saved);
        if (marker) kel_test::WriteFileBytes(m_dir.file(L"__hazelnutbox__.cmd"), "rem\r\n");
        SetCurrentDirectoryW(m_dir.path().c_str());
    }
    ~CurrentDir() { SetCurrentDirectoryW(m_saved); }

private:
    kel_test::ScratchDir m_dir;
    wchar_t m_saved[MAX_PATH];
};

inline MSG KeyMessage(UINT message, WPARAM key) {
    MSG msg = {};
    msg.message = message;
    msg.wParam = key;
    return msg;
}
