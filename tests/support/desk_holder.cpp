// Keeps a test desk's Wine desktop in use for the whole test run: Wine ends a desktop's own process a second
// after the desktop's last user goes, and the next program would start it again under its own output pipes,
// which it would then hold open. Writes the file its argument names once it holds the desktop; ends with
// wineserver -k.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int) {
    HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (!window) return 1;
    if (commandLine && *commandLine) {
        HANDLE ready = CreateFileW(commandLine, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (ready == INVALID_HANDLE_VALUE) return 2;
        CloseHandle(ready);
    }
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return 0;
}
