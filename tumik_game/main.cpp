/*
 * Entry point: sets up libcurl's global state once, then exits with 0.
 */
#include <windows.h>

#include "http_download.h"

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    InitDownloads();
    return 0;
}
