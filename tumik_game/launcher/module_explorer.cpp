#include "module_explorer.h"

#include <windows.h>
#include <shlobj.h>

#include <cwchar>
#include <vector>

#include "launcher_layout.h"
#include "app/restart_application.h"

CModuleExplorer* g_moduleExplorer = nullptr;

namespace {

// The shell's folder functions work within MAX_PATH and cut longer paths short (a folder of the cut name is
// made, or the wrong one deleted); longer paths go through the "\\?\" form instead, which only an absolute,
// already normal drive path may take.
constexpr size_t kShellCreateLimit = MAX_PATH - 12;
const wchar_t kLongPrefix[] = L"\\\\?\\";

// A drive path "C:\..." or a network path "\\server\share\...", with no empty, "." or ".." part and no "/":
// the only paths that may take the "\\?\" form.
bool IsPlainAbsolutePath(const std::wstring& path) {
    std::wstring rest;
    if (path.size() >= 3 && iswalpha(path[0]) && path[1] == L':' && path[2] == L'\\') {
        rest = path.substr(3);
    } else if (path.size() > 2 && path.compare(0, 2, L"\\\\") == 0) {
        rest = path.substr(2);
        // Server and share, both named.
        size_t server = rest.find(L'\\');
        if (server == 0 || server == std::wstring::npos) return false;
        if (server + 1 >= rest.size() || rest[server + 1] == L'\\') return false;
        if (rest.compare(0, server, L"?") == 0 || rest.compare(0, server, L".") == 0) return false;
    } else {
        return false;
    }
    if (rest.find(L'/') != std::wstring::npos) return false;
    std::wstring wrapped = L"\\" + rest + L"\\";
    if (!rest.empty() && wrapped.find(L"\\\\") != std::wstring::npos) return false;
    return wrapped.find(L"\\.\\") == std::wstring::npos && wrapped.find(L"\\..\\") == std::wstring::npos;
}

// The "\\?\" form of a plain absolute path: "\\?\C:\..." or "\\?\UNC\server\share\...".
std::wstring LongForm(const std::wstring& path) {
    if (path.compare(0, 2, L"\\\\") == 0) return std::wstring(kLongPrefix) + L"UNC" + path.substr(1);
    return kLongPrefix + path;
}

// Deletes a tree given in "\\?\" form as far as it can; links are removed, never followed.
void DeleteTreeLong(const std::wstring& path) {
    DWORD attr = GetFileAttributesW(path.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES) return;
    if (attr & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), attr & ~FILE_ATTRIBUTE_READONLY);
    if (!(attr & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileW(path.c_str());
        return;
    }
    if (!(attr & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW fd;
        HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &fd);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                if (wcscmp(fd.cFileName, L".") != 0 && wcscmp(fd.cFileName, L"..") != 0) {
                    DeleteTreeLong(path + L"\\" + fd.cFileName);
                }
            } while (FindNextFileW(find, &fd));
            FindClose(find);
        }
    }
    RemoveDirectoryW(path.c_str());
}

// The form of a path that file functions take whatever its length.
std::wstring FileApiPath(const std::wstring& path) {
    return IsPlainAbsolutePath(path) ? LongForm(path) : path;
}

bool PathExists(const std::wstring& path) {
    return GetFileAttributesW(FileApiPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

const wchar_t kMarkerName[] = L"ct_flag";

// Names in a folder (given in "\\?\" form) other than ".", ".." and the marker.
std::vector<std::wstring> EntriesBesideMarker(const std::wstring& longRoot) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW((longRoot + L"\\*").c_str(), &fd);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        if (wcscmp(fd.cFileName, L".") != 0 && wcscmp(fd.cFileName, L"..") != 0 &&
            _wcsicmp(fd.cFileName, kMarkerName) != 0) {
            names.push_back(fd.cFileName);
        }
    } while (FindNextFileW(find, &fd));
    FindClose(find);
    return names;
}

// Deletes everything in a marked folder, then the marker and the folder: the marker stays as long as anything
// else does (a file still held by an instance that is ending), so the next start tries again.
void WipeMarkedFolder(const std::wstring& root) {
    if (!IsPlainAbsolutePath(root)) return;
    std::wstring longRoot = LongForm(root);
    for (const std::wstring& name : EntriesBesideMarker(longRoot)) DeleteTreeLong(longRoot + L"\\" + name);
    if (!EntriesBesideMarker(longRoot).empty()) return;
    DeleteTreeLong(longRoot + L"\\" + kMarkerName);
    RemoveDirectoryW(longRoot.c_str());
}

}  // namespace

CModuleExplorer* CModuleExplorer::Instance() {
    if (!g_moduleExplorer) g_moduleExplorer = new CModuleExplorer();
    return g_moduleExplorer;
}

CModuleExplorer::CModuleExplorer() : CModuleExplorer(LauncherLayout::Instance()->GameName) {}

CModuleExplorer::CModuleExplorer(const std::wstring& gameName) : CModuleExplorer(DataRootParent(), gameName) {}

CModuleExplorer::CModuleExplorer(const std::wstring& parent, const std::wstring& gameName) {
    if (parent.empty()) return;
    // A name that is not one plain folder name counts as none: the root stays the parent, never above it.
    m_wipeAllowed = IsPlainFolderName(gameName);
    m_dataRoot = parent + L"\\" + (m_wipeAllowed ? gameName : std::wstring());
    if (m_wipeAllowed && PathExists(m_dataRoot + L"\\" + kMarkerName)) WipeMarkedFolder(m_dataRoot);
    CreateFolderTree(m_dataRoot);
}

void CModuleExplorer::OnUserInfoDownload(void*) {}

void CModuleExplorer::ClearCacheAndRestart() {
    if (m_dataRoot.empty() || !m_wipeAllowed) return;
    // An empty marker, truncating an old one.
    HANDLE marker = CreateFileW(FileApiPath(m_dataRoot + L"\\" + kMarkerName).c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (marker == INVALID_HANDLE_VALUE) return;  // a restart would clear nothing
    CloseHandle(marker);
    RestartApplication();
}

std::wstring CModuleExplorer::TitleForUrl(std::wstring) { return std::wstring(); }

std::wstring BrowserCachePath(const std::wstring& dataRoot) {
    return dataRoot.empty() ? std::wstring() : dataRoot + L"\\" + L"user data";
}

std::wstring DataRootParent() {
    wchar_t appData[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData)) ||
        !appData[0]) {
        return std::wstring();
    }
    return std::wstring(appData) + L"\\" + L"Pobra\u6e38\u620f\\web_game";
}

bool IsPlainFolderName(const std::wstring& name) {
    if (name.empty() || name.size() > 255 || name == L"." || name == L"..") return false;
    for (wchar_t c : name) {
        if (c < 0x20 || wcschr(L"<>:\"/\\|?*", c)) return false;
    }
    if (name.back() == L'.' || name.back() == L' ') return false;  // Windows drops them: "x." names "x"
    // Device names, alone or with an extension, name a device rather than a folder.
    std::wstring stem = name.substr(0, name.find(L'.'));
    while (!stem.empty() && stem.back() == L' ') stem.pop_back();
    for (wchar_t& c : stem) c = static_cast<wchar_t>(towupper(c));
    static const wchar_t* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* d : kDevices) {
        if (stem == d) return false;
    }
    if (stem.size() == 4 && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0) &&
        stem[3] >= L'0' && stem[3] <= L'9') {
        return false;
    }
    return true;
}

void CreateFolderTree(const std::wstring& path) {
    if (path.size() < kShellCreateLimit) {
        SHCreateDirectory(nullptr, path.c_str());
        return;
    }
    if (!IsPlainAbsolutePath(path)) return;
    // A network path's server and share exist or not; the folders below them are made.
    size_t first = path.find(L'\\', 3);
    if (path.compare(0, 2, L"\\\\") == 0) {
        first = path.find(L'\\', path.find(L'\\', 2) + 1);
        if (first == std::wstring::npos) return;
        first = path.find(L'\\', first + 1);
        if (first == std::wstring::npos) first = path.size();
    }
    for (size_t at = first;; at = path.find(L'\\', at + 1)) {
        CreateDirectoryW(LongForm(path.substr(0, at)).c_str(), nullptr);
        if (at == std::wstring::npos) return;
    }
}

bool DeleteFolder(const wchar_t* path) {
    if (!path || !*path || wcspbrk(path, L"*?")) return false;
    std::wstring whole(path);
    // Only a plain absolute path is deleted, always in the "\\?\" form. The shell's delete is not used: on a
    // tree holding paths beyond MAX_PATH it cuts them short, reports success for what it left, and has been
    // seen to reach outside the tree.
    if (!IsPlainAbsolutePath(whole)) return !PathExists(whole);
    DeleteTreeLong(LongForm(whole));
    return !PathExists(whole);
}
