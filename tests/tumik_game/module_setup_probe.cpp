// Stands in for ModuleSetup.exe: notes its start in its current folder, runs for the milliseconds that
// "ModuleSetup.ms" there names (8000, longer than the client waits for it, without one), then notes its end.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main() {
    FILE* log = _wfopen(L"ModuleSetup.log", L"ab");
    if (log) fputs("started\n", log), fclose(log);
    int ms = 8000;
    if (FILE* setting = _wfopen(L"ModuleSetup.ms", L"rb")) {
        char text[16] = {};
        if (fgets(text, sizeof(text), setting)) ms = atoi(text);
        fclose(setting);
    }
    Sleep(ms);
    log = _wfopen(L"ModuleSetup.log", L"ab");
    if (log) fputs("ended\n", log), fclose(log);
    return 0;
}
