// The program's entry: the statically built application object does the work.
#include <windows.h>

#include "update/http_download.h"
#include "tav_app.h"

// theApp lives in the client library, where nothing else names it; this reference links it in.
CWinApp* volatile g_application = &theApp;

int APIENTRY wWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nCmdShow) {
    // Before any thread downloads: the transfer library's global set-up is not thread-safe.
    InitDownloads();
    return AfxWinMain(hInstance, hPrevInstance, lpCmdLine, nCmdShow);
}
