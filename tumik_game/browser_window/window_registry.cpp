// The application's window registry (CTAVApp's two window sets) and the F9 boss key.
#include "window_registry.h"

#include <windows.h>

#include <vector>

#include "browser_wnd_dlg.h"
#include "app/tav_app.h"

int g_quickHideLatch = 0;

namespace {

// Walks of copies of the sets still running, and the windows whose delete waits for them; both under
// theApp.m_windowsLock.
int g_runningWalks = 0;
std::vector<CBrowserWndDlg*> g_deferredDeletes;

// Calls IView::Show on every window of a copy of the set, without the lock: a window's thread may be waiting
// for the lock while this thread waits for that window to show or hide.
void ShowAll(CTAVApp& app, const std::set<IMainBrowserWnd*>& set, int nCmdShow) {
    std::vector<IMainBrowserWnd*> windows;
    {
        std::lock_guard<std::mutex> hold(app.m_windowsLock);
        windows.assign(set.begin(), set.end());
        ++g_runningWalks;
    }
    for (IMainBrowserWnd* window : windows) window->Show(nCmdShow);
    std::vector<CBrowserWndDlg*> deletes;
    {
        std::lock_guard<std::mutex> hold(app.m_windowsLock);
        if (--g_runningWalks == 0) deletes.swap(g_deferredDeletes);
    }
    for (CBrowserWndDlg* window : deletes) delete window;
}

}  // namespace

void ReleaseBrowserWindow(CBrowserWndDlg* window) {
    if (window == nullptr) return;
    {
        std::lock_guard<std::mutex> hold(theApp.m_windowsLock);
        if (g_runningWalks > 0) {
            g_deferredDeletes.push_back(window);
            return;
        }
    }
    delete window;
}

IMainBrowserWnd* CTAVApp::CreateBrowserWindow(bool pop) {
    auto* window = new CBrowserWndDlg();
    IMainBrowserWnd* view = window;
    std::lock_guard<std::mutex> hold(m_windowsLock);
    if (pop) {
        window->m_isPop = 1;
        window->m_captionHeight = window->m_config->Browser.PopSize.top;
        m_popWindows.insert(view);
    } else {
        m_normalWindows.insert(view);
    }
    return view;
}

void CTAVApp::UnregisterBrowserWindow(IMainBrowserWnd* window) {
    std::lock_guard<std::mutex> hold(m_windowsLock);
    if (m_normalWindows.erase(window) == 0) m_popWindows.erase(window);
}

bool CTAVApp::NoNormalWindows() {
    std::lock_guard<std::mutex> hold(m_windowsLock);
    return m_normalWindows.empty();
}

void CTAVApp::ShowNormalWindows() { ShowAll(*this, m_normalWindows, SW_SHOW); }

void CTAVApp::ShowPopWindows() { ShowAll(*this, m_popWindows, SW_SHOW); }

void CTAVApp::HideNormalWindows() { ShowAll(*this, m_normalWindows, SW_HIDE); }

void CTAVApp::HidePopWindows() { ShowAll(*this, m_popWindows, SW_HIDE); }

unsigned __stdcall CTAVApp::QuickHideThreadProc(void*) {
    for (;;) {
        bool down = (::GetAsyncKeyState(VK_F9) & 0x8000) != 0;
        if (!down) {
            g_quickHideLatch = 0;
        } else if (g_quickHideLatch == 0) {
            g_quickHideLatch = 1;
            if (theApp.m_allWindowsHidden) {
                theApp.ShowNormalWindows();
                theApp.ShowPopWindows();
                if (theApp.NoNormalWindows() && theApp.m_launcherView != nullptr)
                    theApp.m_launcherView->Show(SW_SHOW);
            } else {
                if (theApp.m_launcherView != nullptr) theApp.m_launcherView->Show(SW_HIDE);
                theApp.HideNormalWindows();
                theApp.HidePopWindows();
            }
            theApp.m_allWindowsHidden = theApp.m_allWindowsHidden ? 0 : 1;
        }
        ::Sleep(1);
    }
}
