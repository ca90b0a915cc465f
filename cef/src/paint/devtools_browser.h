// The developer tools of a browser: a window of the engine's own that shows the inspected page's address and
// title and its console messages. It is a browser to its client: OnAfterCreated when it opens, DoClose and
// OnBeforeClose when it closes, keys through the keyboard handler. Lives on the UI thread.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/cef_request_context.h"

namespace cef_engine {

class DevToolsFrame;

class DevToolsBrowser : public CefBrowser, public CefBrowserHost {
public:
    // Opens the window (windowInfo's style, parent and rectangle; an overlapped window when it names no
    // style) and reports OnAfterCreated. onClosed runs once the window is gone. Null when the window cannot
    // be made.
    static CefRefPtr<DevToolsBrowser> Create(int id, const CefWindowInfo& windowInfo,
                                             CefRefPtr<CefClient> client, const std::wstring& address,
                                             const std::wstring& title, std::function<void()> onClosed);

    void SetAddress(const std::wstring& address);
    void SetTitle(const std::wstring& title);
    // level: "log", "info", "warning", "error".
    void AddConsoleMessage(const std::wstring& level, const std::wstring& message, const std::wstring& source,
                           int line);
    std::wstring Address() const { return m_address; }
    int ConsoleCount() const;
    bool IsClosed() const { return m_hwnd == nullptr; }

    // CefBrowser
    CefRefPtr<CefBrowserHost> GetHost() override { return this; }
    bool CanGoBack() override { return false; }
    void GoBack() override {}
    bool CanGoForward() override { return false; }
    void GoForward() override {}
    bool IsLoading() override { return false; }
    void Reload() override {}
    void ReloadIgnoreCache() override {}
    void StopLoad() override {}
    int GetIdentifier() override { return m_id; }
    bool IsSame(CefRefPtr<CefBrowser> that) override { return that.get() == static_cast<CefBrowser*>(this); }
    bool IsPopup() override { return true; }
    bool HasDocument() override { return true; }
    CefRefPtr<CefFrame> GetMainFrame() override;
    CefRefPtr<CefFrame> GetFocusedFrame() override { return GetMainFrame(); }
    CefRefPtr<CefFrame> GetFrame(int64 identifier) override;
    CefRefPtr<CefFrame> GetFrame(const CefString& name) override;
    size_t GetFrameCount() override { return 1; }
    void GetFrameIdentifiers(std::vector<int64>& identifiers) override;
    void GetFrameNames(std::vector<CefString>& names) override;
    bool SendProcessMessage(CefProcessId, CefRefPtr<CefProcessMessage>) override { return false; }

    // CefBrowserHost
    CefRefPtr<CefBrowser> GetBrowser() override { return this; }
    void CloseBrowser(bool force_close) override;
    bool TryCloseBrowser() override;
    void SetFocus(bool focus) override;
    CefWindowHandle GetWindowHandle() override { return m_hwnd; }
    CefWindowHandle GetOpenerWindowHandle() override { return m_opener; }
    bool HasView() override { return false; }
    CefRefPtr<CefClient> GetClient() override { return m_client; }
    CefRefPtr<CefRequestContext> GetRequestContext() override { return nullptr; }
    double GetZoomLevel() override { return 0; }
    void SetZoomLevel(double) override {}
    void StartDownload(const CefString&) override {}
    void ShowDevTools(const CefWindowInfo&, CefRefPtr<CefClient>, const CefBrowserSettings&,
                      const CefPoint&) override {}
    void CloseDevTools() override {}
    bool HasDevTools() override { return false; }
    void SetMouseCursorChangeDisabled(bool) override {}
    bool IsMouseCursorChangeDisabled() override { return false; }
    bool IsWindowRenderingDisabled() override { return false; }
    void WasResized() override {}
    void WasHidden(bool) override {}
    void NotifyMoveOrResizeStarted() override {}

private:
    DevToolsBrowser(int id, CefRefPtr<CefClient> client, HWND opener);
    ~DevToolsBrowser();
    static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    static LRESULT CALLBACK KeyForwarder(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR data);
    void Layout();
    void OnKey(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    void WindowDestroyed();

    const int m_id;
    CefRefPtr<CefClient> m_client;
    HWND m_opener;
    HWND m_hwnd = nullptr;
    HWND m_addressLabel = nullptr, m_titleLabel = nullptr, m_console = nullptr;
    HFONT m_font = nullptr;
    std::wstring m_address, m_title;
    bool m_closing = false;
    std::function<void()> m_onClosed;
    CefRefPtr<DevToolsFrame> m_frame;

    IMPLEMENT_REFCOUNTING(DevToolsBrowser);
};

}  // namespace cef_engine
