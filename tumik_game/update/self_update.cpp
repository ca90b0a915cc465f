/*
 * Runs the self-update at start-up. CheckForUpdate deletes the files an earlier swap left behind
 * and requests the manifest asynchronously. OnUpdateManifest runs on the download thread: it
 * parses the manifest, lets InstallUpdate hash, download, verify and swap the executable, and
 * after a swap asks the user whether to restart now.
 */
#include "self_update.h"

#include <windows.h>

#include "http_download.h"
#include "launcher/launcher_layout.h"
#include "app/tav_app.h"

namespace {
const wchar_t kUpdateQuestion[] = L"\u5b58\u5728\u66f4\u65b0\uff0c\u662f\u5426\u7acb\u5373\u66f4\u65b0\uff1f";

std::wstring RunningExecutablePath() {
    wchar_t path[MAX_PATH] = {};
    DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    // When GetModuleFileNameW fails (0) or truncates to MAX_PATH characters, the path is empty.
    return std::wstring(path, length < MAX_PATH ? length : 0);
}
}  // namespace

void CheckForUpdate() {
    // m_exeFileName is the file that is hashed and replaced. The path of the running module serves
    // only as the signer reference.
    std::wstring exe = static_cast<LPCWSTR>(theApp.m_exeFileName);
    ::DeleteFileW(UpdateOldName(exe).c_str());
    ::DeleteFileW(UpdateTempName(exe).c_str());
    DownloadAsync(LauncherLayout::Instance()->SelfUpdateUrl, OnUpdateManifest);
}

void OnUpdateManifest(std::wstring, std::wstring text, int ok) {
    if (!ok) return;
    UpdateManifest manifest;
    if (!ParseUpdateManifest(text, &manifest)) return;

    std::wstring exe = static_cast<LPCWSTR>(theApp.m_exeFileName);
    if (InstallUpdate(manifest, exe, RunningExecutablePath()) != UPDATE_INSTALLED) return;

    // The new executable is in place already; the answer only decides whether it runs now.
    CWnd* mainWindow = theApp.m_pMainWnd;
    HWND owner = mainWindow ? mainWindow->GetSafeHwnd() : nullptr;
    if (::MessageBoxW(owner, kUpdateQuestion, LauncherLayout::Instance()->GameNameZh.c_str(), MB_YESNO) ==
        IDYES)
        theApp.RestartApplication();
}
