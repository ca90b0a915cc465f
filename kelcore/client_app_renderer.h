// Application object of a renderer process.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "include/cef_render_process_handler.h"
#include "include/cef_values.h"
#include "bridge_call_state.h"
#include "cef_client.h"

class ClientAppRenderer : public CCefClient, public CefRenderProcessHandler {
public:
    ClientAppRenderer();

    int GetBrowserProcessId() const { return m_browserProcessId; }
    HANDLE GetRetvalMapping() const { return m_retvalMapping; }
    void* GetRetvalView() const { return m_retvalView; }

    // CefApp
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

    // CefRenderProcessHandler, all on the renderer's main thread.
    void OnRenderThreadCreated(CefRefPtr<CefListValue> extraInfo) override;
    void OnWebKitInitialized() override {}
    void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefV8Context> context) override;
    void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefV8Context> context) override;

    // The mapping that carries bridged calls' results back from the browser process; shared by every renderer
    // of that browser process.
    void CreateRetvalMapping();

    // Renderer build only. Appends name (as UTF-8) unless the same bytes are listed already.
    void AddUniqueName(const CefString& name);
    // Keeps a writable copy of dictionary in place of what was kept before; a null one changes nothing.
    void StoreReference(CefRefPtr<CefDictionaryValue> dictionary);
    const std::vector<std::string>& GetUniqueNames() const { return m_strings; }
    CefRefPtr<CefDictionaryValue> GetStoredReference() const { return m_reference; }

private:
    ~ClientAppRenderer() override;

    std::vector<std::string> m_strings;
    CefRefPtr<CefDictionaryValue> m_reference;
    int m_browserProcessId = 0;
    HANDLE m_retvalMapping = nullptr;
    void* m_retvalView = nullptr;
    // Shared by the handlers of every context, so that calls reuse the kernel objects; main thread only.
    std::shared_ptr<BridgeCallState> m_calls;

    IMPLEMENT_REFCOUNTING(ClientAppRenderer);
};

constexpr DWORD kRetvalMappingSize = 64 * 1024 * 1024;
