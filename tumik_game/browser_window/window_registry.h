// Lifetime of browser window objects next to the application's window registry.
#pragma once

class CBrowserWndDlg;

// Deletes a browser window object once its window is gone. While the F9 thread or the tray is showing or
// hiding a copy of the window sets, the delete waits until that walk has ended, so no walk ever calls a deleted
// window.
void ReleaseBrowserWindow(CBrowserWndDlg* window);

// The state of F9 as the F9 thread saw it last: 1 while held down, 0 after a release.
extern int g_quickHideLatch;
