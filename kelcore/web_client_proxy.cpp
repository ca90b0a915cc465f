// Proxy selection of CWebClient: the "proxy" preference of the browser's (global) request context.
#include "web_client.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "include/cef_browser.h"
#include "include/cef_command_line.h"
#include "include/cef_request_context.h"
#include "include/cef_task.h"

#ifndef KEL_BUILTIN_PROXY_HOST
#define KEL_BUILTIN_PROXY_HOST "127.0.0.1"
#endif

// The PAC address and two further texts of the last selection; only the first is used.
CefString g_pacProxyStrings[3];

namespace {

// Guards g_pacProxyStrings. SetPacProxy writes them from any thread, and ApplyPacProxyOnUiThread
// reads the first one on the UI thread.
std::mutex g_pacProxyLock;

const wchar_t kBuiltinProxyScheme[] = L"http";
const int kBuiltinProxyPort = 13188;

std::wstring BuiltinProxyServer() {
    return std::wstring(kBuiltinProxyScheme) + L"://" + CefString(KEL_BUILTIN_PROXY_HOST).ToWString() + L":" +
           std::to_wstring(kBuiltinProxyPort);
}

// A proxy fixed on the process's command line wins over every change.
bool CommandLineFixesProxy() {
    CefRefPtr<CefCommandLine> commandLine = CefCommandLine::GetGlobalCommandLine();
    if (!commandLine) return false;
    // Any one of these four switches, whatever its value, stops both SetProxy and
    // ApplyPacProxyOnUiThread.
    for (const wchar_t* name : {L"no-proxy-server", L"proxy-auto-detect", L"proxy-pac-url", L"proxy-server"})
        if (commandLine->HasSwitch(name)) return true;
    return false;
}

CefRefPtr<CefRequestContext> RequestContextOf(CefRefPtr<CefBrowser> browser) {
    CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
    return host ? host->GetRequestContext() : nullptr;
}

void SetProxyPreference(CefRefPtr<CefRequestContext> context, CefRefPtr<CefValue> value) {
    CefString error;
    // A refused preference is only printed to stdout with the engine's error text; callers get no
    // result and carry on.
    if (!context->SetPreference(L"proxy", value, error)) {
        printf("Can not set proxy. %ls\r\n", error.ToWString().c_str());
        fflush(stdout);
    }
}

class ApplyPacProxyTask : public CefTask {
public:
    explicit ApplyPacProxyTask(CefRefPtr<CWebClient> client) : m_client(client) {}
    // The task holds a reference to the client, keeping it alive until the posted task has run.
    void Execute() override { m_client->ApplyPacProxyOnUiThread(); }

private:
    CefRefPtr<CWebClient> m_client;
    IMPLEMENT_REFCOUNTING(ApplyPacProxyTask);
};

}  // namespace

void CWebClient::SetProxy(bool on) {
    CefRefPtr<CefRequestContext> context = RequestContextOf(GetBrowser());
    if (!context || CommandLineFixesProxy()) return;
    if (on) {
        // Turning the proxy on replaces the whole proxy preference with a fixed-servers dictionary
        // pointing at the built-in server.
        CefRefPtr<CefDictionaryValue> proxy = CefDictionaryValue::Create();
        proxy->SetString(L"mode", L"fixed_servers");
        proxy->SetString(L"server", BuiltinProxyServer());
        CefRefPtr<CefValue> value = CefValue::Create();
        value->SetDictionary(proxy);
        SetProxyPreference(context, value);
        return;
    }
    // Turning it off edits the current preference: only "mode" becomes "system" and the other keys
    // stay. With no dictionary there, nothing changes.
    CefRefPtr<CefValue> value = context->GetPreference(L"proxy");
    CefRefPtr<CefDictionaryValue> proxy = value ? value->GetDictionary() : nullptr;
    if (!proxy) return;
    proxy->SetString(L"mode", L"system");
    SetProxyPreference(context, value);
}

void CWebClient::SetPacProxy(CefString pacUrl, CefString second, CefString third) {
    {
        std::lock_guard<std::mutex> hold(g_pacProxyLock);
        g_pacProxyStrings[0] = pacUrl;
        g_pacProxyStrings[1] = second;
        g_pacProxyStrings[2] = third;
    }
    // The strings are stored first, so a call made before the browser exists still keeps them,
    // although ApplyPacProxy then returns without applying them.
    ApplyPacProxy();
}

void CWebClient::ApplyPacProxy() {
    if (!GetBrowser()) return;
    // The request context takes preferences on the UI thread only; the kept strings are read there.
    if (CefCurrentlyOn(TID_UI))
        ApplyPacProxyOnUiThread();
    else
        CefPostTask(TID_UI, new ApplyPacProxyTask(this));
}

void CWebClient::ApplyPacProxyOnUiThread() {
    CefRefPtr<CefRequestContext> context = RequestContextOf(GetBrowser());
    if (!context || CommandLineFixesProxy()) return;
    CefRefPtr<CefValue> value = context->GetPreference(L"proxy");
    CefRefPtr<CefDictionaryValue> proxy = value ? value->GetDictionary() : nullptr;
    // As with turning SetProxy off, the PAC URL is applied only when the proxy dictionary already
    // exists; otherwise the stored URL waits unused.
    if (!proxy) return;
    CefString pacUrl;
    {
        std::lock_guard<std::mutex> hold(g_pacProxyLock);
        pacUrl = g_pacProxyStrings[0];
    }
    proxy->SetString(L"mode", L"pac_script");
    proxy->SetString(L"pac_url", pacUrl);
    SetProxyPreference(context, value);
}
