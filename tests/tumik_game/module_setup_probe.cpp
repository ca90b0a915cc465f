// Stands in for ModuleSetup.exe: notes its start in its current folder, runs longer than the client waits for
// it, then notes its end.
#include <windows.h>

#include <cstdio>

int main() {
    FILE* log = _wfopen(L"ModuleSetup.log", L"ab");
    if (log) fputs("started\n", log), fclose(log);
    Sleep(8000);
    log = _wfopen(L"ModuleSetup.log", L"ab");
    if (log) fputs("ended\n", log), fclose(log);
    return 0;
}
