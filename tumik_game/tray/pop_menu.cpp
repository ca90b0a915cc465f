/*
 * Runs the tray icon through a hidden 1x1 owner window whose message map receives the icon's
 * callback message and the menu commands. AddTrayIcon needs CreateOwnerWindow to have run first,
 * because the owner's m_hWnd goes into m_notifyData and into the record file. Before adding, it
 * reads LastNotifyIcon.dat under the data root, deletes any icon that an earlier process recorded
 * there, then adds its own icon and appends its window and id to the file. A left click brings the
 * application's windows back, and a right click shows a clear-cache, about and exit menu. Exit
 * removes the icon and the record file, then ends the message loop.
 */
#include "pop_menu.h"

#include <io.h>

#include <cwchar>

#include "about_dlg.h"
#include "launcher/launcher_layout.h"
#include "launcher/module_explorer.h"
#include "app/tav_app.h"

namespace {
const wchar_t kOwnerClass[] = L"Popmenu_Tray";
const wchar_t kOwnerTitle[] = L"TAV";
const wchar_t kIconFileName[] = L"LastNotifyIcon.dat";
const wchar_t kIconImage[] = L"app.ico";

const wchar_t kMenuClearCache[] = L"\u6e05\u7406\u7f13\u5b58";
const wchar_t kMenuAbout[] = L"\u5173\u4e8e";
const wchar_t kMenuExit[] = L"\u9000\u51fa";

// Copies at most size - 1 characters and always terminates.
void CopyCut(wchar_t* field, size_t size, const std::wstring& text) {
    // Precondition: size is at least 1. For example, with size 128 and a 200-character text, 127
    // characters are copied and field[127] becomes the terminator.
    size_t count = text.size() < size - 1 ? text.size() : size - 1;
    wmemcpy(field, text.c_str(), count);
    field[count] = L'\0';
}

// An empty path gives false without touching the disk. Access mode 0 tests only that the path
// exists.
bool FileExists(const std::wstring& path) { return !path.empty() && _waccess(path.c_str(), 0) == 0; }
}  // namespace

BEGIN_MESSAGE_MAP(CPopMenu, CWnd)
    ON_MESSAGE(WM_TRAY_NOTIFY, &CPopMenu::OnTrayNotify)
    ON_COMMAND(ID_TRAY_ABOUT, &CPopMenu::OnAbout)
    ON_COMMAND(ID_TRAY_CLEAR_CACHE, &CPopMenu::OnClearCache)
    ON_COMMAND(ID_TRAY_EXIT, &CPopMenu::OnExit)
END_MESSAGE_MAP()

CPopMenu::CPopMenu() : m_notifyData{} {
    // Without a data root there is no file; a bare name would land in the root of the current drive.
    const std::wstring& dataRoot = CModuleExplorer::Instance()->m_dataRoot;
    if (!dataRoot.empty()) m_iconFilePath = dataRoot + L"\\" + kIconFileName;
}

CPopMenu::~CPopMenu() = default;

void CPopMenu::CreateOwnerWindow() {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = ::DefWindowProcW;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kOwnerClass;
    ::RegisterClassExW(&windowClass);
    // The window is never shown here. It serves only as the icon's hWnd and as the owner that
    // receives menu commands.
    CreateEx(0, kOwnerClass, kOwnerTitle, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, 1, 1, nullptr, nullptr);
}

void CPopMenu::AddTrayIcon() {
    // m_iconAdded makes a second call do nothing.
    if (m_iconAdded) return;
    // Clears the icon and record left by an earlier process before this process records its own.
    RemoveStaleTrayIcon();

    m_notifyData.cbSize = sizeof(m_notifyData);
    // LR_LOADFROMFILE resolves the bare file name against the current directory.
    m_notifyData.hIcon =
        static_cast<HICON>(::LoadImageW(nullptr, kIconImage, IMAGE_ICON, 0, 0, LR_LOADFROMFILE));
    m_notifyData.hWnd = m_hWnd;
    m_notifyData.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    m_notifyData.uID = TRAY_ICON_ID;
    m_notifyData.uCallbackMessage = WM_TRAY_NOTIFY;
    CopyCut(m_notifyData.szTip, sizeof(m_notifyData.szTip) / sizeof(wchar_t),
            LauncherLayout::Instance()->GameNameZh);
    ::Shell_NotifyIconW(NIM_ADD, &m_notifyData);

    // The record is written only after NIM_ADD, so a crash from here on leaves a file that the
    // next start can use to delete this icon.
    RecordTrayIcon();
    m_iconAdded = 1;
}

BOOL CPopMenu::ShowBalloon(const std::wstring& text, const std::wstring& title) {
    CopyCut(m_notifyData.szInfo, sizeof(m_notifyData.szInfo) / sizeof(wchar_t), text);
    CopyCut(m_notifyData.szInfoTitle, sizeof(m_notifyData.szInfoTitle) / sizeof(wchar_t), title);
    // NIF_INFO stays set in m_notifyData after this call. Later NIM_MODIFY or NIM_DELETE calls
    // reuse the same structure.
    m_notifyData.uFlags |= NIF_INFO;
    m_notifyData.dwInfoFlags = NIIF_NONE;
    return ::Shell_NotifyIconW(NIM_MODIFY, &m_notifyData);
}

LRESULT CPopMenu::OnTrayNotify(WPARAM wParam, LPARAM lParam) {
    // Notifications for any other icon id are ignored.
    if (wParam != TRAY_ICON_ID) return 0;
    // With the default notification version, lParam carries the mouse message itself.
    UINT mouseMessage = static_cast<UINT>(lParam);
    if (mouseMessage == WM_LBUTTONDOWN) {
        theApp.ShowNormalWindows();
        // The launcher view is shown only when restoring left no normal window visible.
        if (theApp.NoNormalWindows() && theApp.m_launcherView) theApp.m_launcherView->Show(SW_SHOW);
    } else if (mouseMessage == WM_RBUTTONUP) {
        // The menu is built again on each right click and destroyed once TrackPopupMenu returns.
        // The chosen item reaches m_hWnd as a command, which the message map routes to its
        // handler.
        HMENU menu = ::CreatePopupMenu();
        ::AppendMenuW(menu, MF_STRING, ID_TRAY_CLEAR_CACHE, kMenuClearCache);
        ::AppendMenuW(menu, MF_STRING, ID_TRAY_ABOUT, kMenuAbout);
        ::AppendMenuW(menu, MF_STRING, ID_TRAY_EXIT, kMenuExit);
        // Without the foreground the menu would not close when the user clicks elsewhere.
        ::SetForegroundWindow(m_hWnd);
        POINT cursor{};
        ::GetCursorPos(&cursor);
        ::TrackPopupMenu(menu, TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, m_hWnd, nullptr);
        ::DestroyMenu(menu);
    }
    return 0;
}

void CPopMenu::OnAbout() {
    CAboutDlg about;
    // DoModal runs its own message loop until the box is closed.
    about.DoModal();
}

void CPopMenu::OnClearCache() { CModuleExplorer::Instance()->ClearCacheAndRestart(); }

void CPopMenu::OnExit() {
    ::Shell_NotifyIconW(NIM_DELETE, &m_notifyData);
    // Deleting the record keeps the next start from trying to remove an icon that is already gone.
    if (FileExists(m_iconFilePath)) ::DeleteFileW(m_iconFilePath.c_str());
    ::PostQuitMessage(0);
}

void CPopMenu::RecordTrayIcon() {
    if (m_iconFilePath.empty()) return;
    CFile file;
    // modeNoTruncate appends to an existing file instead of emptying it. RemoveStaleTrayIcon
    // deletes the file before AddTrayIcon records, so the file normally holds one line.
    if (!file.Open(m_iconFilePath.c_str(), CFile::modeCreate | CFile::modeNoTruncate | CFile::modeReadWrite))
        return;
    file.SeekToEnd();
    char line[64];
    // Each line is "<window>,<id>\n"; for example, a handle of 658220 gives "658220,128\n".
    int length = snprintf(line, sizeof(line), "%d,%d\n", (int)(INT_PTR)m_hWnd, TRAY_ICON_ID);
    // A negative snprintf result means a formatting error, and then nothing is written.
    if (length > 0) file.Write(line, static_cast<UINT>(length));
    file.Close();
}

void CPopMenu::ReadLastTrayIcon(HWND& window, UINT& iconId) {
    if (m_iconFilePath.empty()) return;
    CFile file;
    // Without modeCreate, a missing file fails the open, and the outputs are left unchanged.
    if (!file.Open(m_iconFilePath.c_str(), CFile::modeReadWrite)) return;
    // The file holds a line or two; anything larger is not ours.
    ULONGLONG size = file.GetLength();
    if (size > 64 * 1024) return;
    std::string bytes(static_cast<size_t>(size), '\0');
    UINT read = size ? file.Read(&bytes[0], static_cast<UINT>(size)) : 0;
    // Read can return fewer bytes than asked for, so only the bytes actually read are parsed.
    bytes.resize(read);
    file.Close();
    // The parse result is ignored. The caller's defaults show whether anything was found.
    ParseLastTrayIcon(bytes, window, iconId);
}

void CPopMenu::RemoveStaleTrayIcon() {
    HWND window = nullptr;
    UINT iconId = 0;
    ReadLastTrayIcon(window, iconId);
    // A null window means nothing was recorded. NIM_DELETE needs only hWnd and uID to find the
    // icon.
    if (window != nullptr) {
        NOTIFYICONDATAW stale{};
        stale.cbSize = sizeof(stale);
        stale.hWnd = window;
        stale.uID = iconId;
        ::Shell_NotifyIconW(NIM_DELETE, &stale);
    }
    // The record is removed whether or not a stale icon was found.
    if (FileExists(m_iconFilePath)) ::DeleteFileW(m_iconFilePath.c_str());
}
