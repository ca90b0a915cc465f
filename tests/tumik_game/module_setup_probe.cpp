// Stands in for ModuleSetup.exe: notes its start in its current folder, runs for the milliseconds that
// "ModuleSetup.ms" there names, or, without one, until a file "ModuleSetup.end" appears there (at most a
// minute: far longer than the client waits for it), then notes its end.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main() {
    FILE* log = _wfopen(L"ModuleSetup.log", L"ab");
    if (log) fputs("started\n", log), fclose(log);
    if (FILE* setting = _wfopen(L"ModuleSetup.ms", L"rb")) {
        char text[16] = {};
        int ms = fgets(text, sizeof(text), setting) ? atoi(text) : 0;
        fclose(setting);
        Sleep(ms);
    } else {
        for (int waited = 0; waited < 60000 && GetFileAttributesW(L"ModuleSetup.end") == INVALID_FILE_ATTRIBUTES;
             waited += 20)
            Sleep(20);
    }
    log = _wfopen(L"ModuleSetup.log", L"ab");
    if (log) fputs("ended\n", log), fclose(log);
    return 0;
}
