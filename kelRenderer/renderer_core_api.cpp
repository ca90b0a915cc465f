/*
 * Forwards the plain-function interface to the engine's global calls, the browser object and the
 * scrambler. Deleting a browser is handed to a new thread running CloseWaiterThreadProc.
 */
#include "renderer_core_api.h"

#include <process.h>

#include "include/cef_app.h"
#include "cef_web_browser_object.h"
#include "text_scrambler.h"

void ShutdownBrowserCore() { CefShutdown(); }

void RunBrowserMessageLoop() { CefRunMessageLoop(); }

void QuitBrowserMessageLoop() { CefQuitMessageLoop(); }

ICefWebBrowser* CreateCefWebBrowser() { return new CCefWebBrowser(); }

void DestroyCefWebBrowserAsync(ICefWebBrowser* browser) {
    // The thread handle is closed at once, and the thread runs on by itself.
    uintptr_t thread = _beginthreadex(nullptr, 0, CloseWaiterThreadProc, browser, 0, nullptr);
    // Without a thread the object is not deleted; nothing is reported.
    if (thread) CloseHandle(reinterpret_cast<HANDLE>(thread));
}

int ScrambleStringApi(const wchar_t* text, wchar_t* out) {
    if (!text) {
        out[0] = 0;
        return 1;
    }
    return ScrambleString(text, out);
}
