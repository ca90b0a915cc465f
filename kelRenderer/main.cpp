// Sub-process executable: the engine starts it for every renderer, GPU, utility and plug-in process.
#include <windows.h>

#include "browser_core.h"

int APIENTRY wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int showCommand) {
    (void)previous, (void)commandLine, (void)showCommand;
    // The core reads the process's command line itself. The engine's exit code of a sub-process is not
    // passed on: the process always ends with 0.
    StartBrowserCore(instance, 0, 0, nullptr);
    return 0;
}
