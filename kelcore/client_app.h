// Application object of the browser process.
#pragma once

#include "include/cef_browser_process_handler.h"
#include "cef_client.h"

class ClientApp : public CCefClient, public CefBrowserProcessHandler {
public:
    // A null cache path keeps the path empty. Names the function-table mapping after this process.
    explicit ClientApp(const wchar_t* cachePath);

    const CefString& GetCachePath() const { return m_cachePath; }

    // CefApp
    void OnBeforeCommandLineProcessing(const CefString& processType,
                                       CefRefPtr<CefCommandLine> commandLine) override;
    CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }

    // CefBrowserProcessHandler
    void OnContextInitialized() override {}
    // Tells each new renderer the browser's process id, from which both sides name the bridge's mappings.
    void OnRenderProcessThreadCreated(CefRefPtr<CefListValue> extraInfo) override;

private:
    ~ClientApp() override = default;

    CefString m_cachePath;

    IMPLEMENT_REFCOUNTING(ClientApp);
};
