/*
 * Checks how CModuleExplorer places, wipes and clears a game's data folder under the
 * application-data folder, working on the real file system through long-path helpers. The
 * constructor forms the root as DataRootParent plus the game name, wipes it when a ct_flag marker
 * lies inside, and makes it again; ClearCacheAndRestart writes an empty marker and calls the
 * restart hook, so the next start does the wipe. Before each test the fixture removes the Pobra
 * folder and installs a counting restart hook, and afterwards it removes both. Names that are not
 * one plain folder fall back to the parent itself, and the last test runs whole starts in child
 * processes where a layout file names the game.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "config_fixtures.h"
#include "launcher/launcher_layout.h"
#include "launcher/module_explorer.h"
#include "app/restart_application.h"

namespace {

const wchar_t kPobra[] = L"Pobra\u6e38\u620f";

// Returns the current user's roaming application-data folder, or an empty string when the shell
// cannot give it, which makes SetUp fail.
std::wstring AppData() {
    wchar_t path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path))) return L"";
    return path;
}

// Long-path forms so that fixtures can be made and checked beyond MAX_PATH.
std::wstring Long(const std::wstring& path) { return L"\\\\?\\" + path; }

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(Long(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// True only for an existing directory that holds nothing but . and ..; a listing that cannot be
// opened also counts as empty.
bool IsEmptyDir(const std::wstring& path) {
    DWORD attr = GetFileAttributesW(Long(path).c_str());
    if (attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_DIRECTORY)) return false;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(Long(path + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return true;
    bool empty = true;
    do {
        std::wstring n = fd.cFileName;
        if (n != L"." && n != L"..") empty = false;
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return empty;
}

bool MakeDirs(const std::wstring& path) {
    // Creates each ancestor in turn: the search starts at index 3 to skip a drive root such as C:
    // and its backslash, each further backslash ends one prefix to create, and the last round,
    // with at equal to npos, takes the whole path; a folder that already exists is not an error.
    for (size_t at = path.find(L'\\', 3);; at = path.find(L'\\', at + 1)) {
        std::wstring part = path.substr(0, at);
        if (!CreateDirectoryW(Long(part).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
        if (at == std::wstring::npos) return true;
    }
}

// Replaces any file already there and writes all bytes in one call; an empty string gives a
// zero-length file, the form the tests use for markers.
bool MakeFile(const std::wstring& path, const std::string& bytes = "x") {
    HANDLE h = CreateFileW(Long(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
              written == bytes.size();
    CloseHandle(h);
    return ok;
}

long long FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(Long(path).c_str(), GetFileExInfoStandard, &data)) return -1;
    // Joins the two 32-bit halves into one size; -1 means the attributes could not be read.
    return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Counts calls to the restart hook; SetUp resets it, so each test sees only its own restarts.
int g_restarts = 0;
void CountRestart() { ++g_restarts; }

class DataFolder : public testing::Test {
protected:
    void SetUp() override {
        appData = AppData();
        ASSERT_FALSE(appData.empty());
        pobra = appData + L"\\" + kPobra;
        webGame = pobra + L"\\web_game";
        kel_test::RemoveTree(pobra);
        g_restarts = 0;
        SetRestartApplicationHook(CountRestart);
    }
    void TearDown() override {
        SetRestartApplicationHook(nullptr);
        kel_test::RemoveTree(pobra);
        DeleteFileW((appData + L"\\ct_flag").c_str());
        DeleteFileW((appData + L"\\keep.txt").c_str());
    }

    std::wstring appData, pobra, webGame;
};

TEST_F(DataFolder, DataRootLiesUnderThePrefixsAppDataWithExactNames) {
    CModuleExplorer explorer(L"MyGame");
    // The folder names are compared exactly, including the non-ASCII part of the Pobra folder
    // name.
    EXPECT_EQ(DataRootParent(), appData + L"\\Pobra\u6e38\u620f\\web_game");
    ASSERT_EQ(explorer.m_dataRoot, appData + L"\\Pobra\u6e38\u620f\\web_game\\MyGame");
    EXPECT_TRUE(IsEmptyDir(explorer.m_dataRoot)) << "created with the folders above it";
    // A fresh explorer has no title for an arbitrary URL.
    EXPECT_EQ(explorer.TitleForUrl(L"http://127.0.0.1/any"), L"");

    // The real location: the prefix's own user profile, as Wine maps it to the Unix file system.
    typedef char*(CDECL * UnixName)(const wchar_t*);
    // wine_get_unix_file_name exists only under Wine; its absence, or a missing WINEPREFIX, skips
    // the rest of the test, and the returned buffer is released with HeapFree on the process heap.
    auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    const char* prefix = getenv("WINEPREFIX");
    if (!unixName || !prefix) GTEST_SKIP() << "not under Wine with WINEPREFIX";
    char* real = unixName(explorer.m_dataRoot.c_str());
    ASSERT_NE(real, nullptr);
    std::string path = real;
    HeapFree(GetProcessHeap(), 0, real);
    // Wine names drive C through its dosdevices link to drive_c.
    const std::string users[] = {std::string(prefix) + "/dosdevices/c:/users/",
                                 std::string(prefix) + "/drive_c/users/"};
    // The tail is held as UTF-8 bytes because the Unix name comes back as a narrow string; the
    // user folder between the prefix part and the tail is left unchecked.
    const std::string tail = "/AppData/Roaming/Pobra\xE6\xB8\xB8\xE6\x88\x8F/web_game/MyGame";
    EXPECT_TRUE(path.compare(0, users[0].size(), users[0]) == 0 ||
                path.compare(0, users[1].size(), users[1]) == 0)
        << path;
    ASSERT_GT(path.size(), tail.size());
    EXPECT_EQ(path.substr(path.size() - tail.size()), tail) << path;
}

// The other game's folder holds its own marker and must survive, since the marker wipes only the
// root of the game being constructed.
TEST_F(DataFolder, MarkerWipesTheWholeDataRootAndNothingElse) {
    std::wstring root = webGame + L"\\MyGame", other = webGame + L"\\OtherGame";
    ASSERT_TRUE(MakeDirs(root + L"\\user data\\Cache"));
    ASSERT_TRUE(MakeFile(root + L"\\user data\\Cache\\data_1"));
    ASSERT_TRUE(MakeFile(root + L"\\LastNotifyIcon.dat"));
    ASSERT_TRUE(MakeDirs(other));
    ASSERT_TRUE(MakeFile(other + L"\\ct_flag", ""));
    ASSERT_TRUE(MakeFile(other + L"\\keep.txt"));

    CModuleExplorer noMarker(L"MyGame");
    EXPECT_TRUE(Exists(root + L"\\user data\\Cache\\data_1")) << "no marker: nothing deleted";

    ASSERT_TRUE(MakeFile(root + L"\\ct_flag", ""));
    CModuleExplorer marker(L"MyGame");
    EXPECT_TRUE(IsEmptyDir(root)) << "wiped, then made again";
    EXPECT_TRUE(Exists(other + L"\\keep.txt"));
    EXPECT_TRUE(Exists(other + L"\\ct_flag"));
    // Wiping at construction does not call the restart hook.
    EXPECT_EQ(g_restarts, 0);
}

// ClearCacheAndRestart replaces stale marker content with an empty file and restarts once, leaving
// the data for the next constructor to wipe.
TEST_F(DataFolder, ClearCacheWritesAnEmptyMarkerAndRestarts) {
    CModuleExplorer explorer(L"MyGame");
    std::wstring flag = explorer.m_dataRoot + L"\\ct_flag";
    ASSERT_TRUE(MakeFile(flag, "stale content"));
    ASSERT_TRUE(MakeFile(explorer.m_dataRoot + L"\\LastNotifyIcon.dat"));
    explorer.ClearCacheAndRestart();
    EXPECT_EQ(g_restarts, 1);
    EXPECT_EQ(FileSize(flag), 0);

    CModuleExplorer next(L"MyGame");  // what the restarted program does first
    EXPECT_TRUE(IsEmptyDir(next.m_dataRoot));

    // Without a data root to write into, there is no marker and no restart.
    kel_test::RemoveTree(next.m_dataRoot);
    next.ClearCacheAndRestart();
    EXPECT_EQ(g_restarts, 1);
    EXPECT_FALSE(Exists(flag));
}

TEST_F(DataFolder, NamesThatAreNotOnePlainFolderNeverLeadToAWipe) {
    // Markers and files at every level above and beside a game's folder.
    const std::wstring sibling = webGame + L"\\Sibling";
    const std::vector<std::wstring> kept = {
        appData + L"\\ct_flag", appData + L"\\keep.txt", pobra + L"\\ct_flag",   pobra + L"\\keep.txt",
        webGame + L"\\ct_flag", webGame + L"\\keep.txt", sibling + L"\\ct_flag", sibling + L"\\keep.txt",
    };
    // The names cover empty and dot names, parent steps, separators at either end, trailing dots
    // and spaces, wildcards, a drive root, characters Windows forbids in names, and reserved
    // device names with or without an extension.
    const wchar_t* names[] = {
        L"",          L".",         L"..",       L"..\\..",   L"Sibling\\..", L"Sibling/..", L"..\\web_game",
        L"\\Sibling", L"Sibling\\", L"Sibling.", L"Sibling ", L"Sibling...",  L"Sib*",       L"Sibl?ng",
        L"*",         L"C:\\",      L"a:b",      L"a<b",      L"a>b",         L"a|b",        L"a\"b",
        L"a\tb",      L"NUL",       L"con.txt",  L"COM1",     L"lpt9.log",
    };
    for (const wchar_t* name : names) {
        SCOPED_TRACE(testing::Message() << "GameName '" << config_test::Utf8(name) << "'");
        // The folders and files are made again each round, so every name is checked against the
        // full set of kept files.
        ASSERT_TRUE(MakeDirs(sibling));
        for (const std::wstring& f : kept) ASSERT_TRUE(MakeFile(f));
        EXPECT_FALSE(IsPlainFolderName(name));
        CModuleExplorer explorer(name);
        // Treated as no name: the root is the parent itself, never a folder beside or above it.
        EXPECT_EQ(explorer.m_dataRoot, webGame + L"\\");
        for (const std::wstring& f : kept) EXPECT_TRUE(Exists(f)) << config_test::Utf8(f);
        // With the parent as root, clearing must not restart.
        explorer.ClearCacheAndRestart();
        EXPECT_EQ(g_restarts, 0);
    }
    // Names close to the refused ones, such as COM10, con_game or a leading dot, stay plain.
    for (const wchar_t* plain :
         {L"MyGame", L"demo_game", L"\u6e38\u620f", L"a.b", L"con_game", L"COM10", L".x"}) {
        EXPECT_TRUE(IsPlainFolderName(plain)) << config_test::Utf8(plain);
    }
}

TEST_F(DataFolder, NamesReachingOutsideMakeNoFolderThere) {
    // Names with separators that reach above or inside the parent fall back to the parent, and no
    // folder is made at the place they name.
    for (const wchar_t* name : {L"..\\..\\x", L"a\\b", L"..\\y"}) {
        SCOPED_TRACE(config_test::Utf8(name));
        CModuleExplorer explorer(name);
        EXPECT_EQ(explorer.m_dataRoot, webGame + L"\\");
        // The fallback root already ends in a backslash, so appending a backslash and user data
        // gives a doubled separator.
        EXPECT_EQ(BrowserCachePath(explorer.m_dataRoot), webGame + L"\\\\user data");
    }
    EXPECT_FALSE(Exists(appData + L"\\x"));
    EXPECT_FALSE(Exists(webGame + L"\\a"));
    EXPECT_FALSE(Exists(pobra + L"\\y"));
}

TEST_F(DataFolder, CachePathIsUserDataInTheRootOrNoneWithoutARoot) {
    CModuleExplorer explorer(L"MyGame");
    EXPECT_EQ(BrowserCachePath(explorer.m_dataRoot), webGame + L"\\MyGame\\user data");
    // No application-data folder: no root, and no cache folder (the engine keeps its cache in memory).
    CModuleExplorer unknown(L"", L"MyGame");
    EXPECT_EQ(unknown.m_dataRoot, L"");
    EXPECT_EQ(BrowserCachePath(unknown.m_dataRoot), L"");
}

// A file held open without delete sharing stops the wipe partway: the other files go, but the
// marker stays so the wipe is tried again at the next start, which succeeds once the handle is
// closed.
TEST_F(DataFolder, MarkerIsDeletedLastAndOnlyWhenEverythingElseWent) {
    std::wstring root = webGame + L"\\MyGame";
    ASSERT_TRUE(MakeDirs(root + L"\\user data\\Cache"));
    ASSERT_TRUE(MakeFile(root + L"\\user data\\Cache\\held"));
    ASSERT_TRUE(MakeFile(root + L"\\a_first"));
    ASSERT_TRUE(MakeFile(root + L"\\z_last"));
    ASSERT_TRUE(MakeFile(root + L"\\ct_flag", ""));
    // A file the ending instance still holds, without leave to delete it.
    HANDLE held = CreateFileW(Long(root + L"\\user data\\Cache\\held").c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    {
        // The explorer lives only in this block, so its constructor's wipe is over before the
        // checks below.
        CModuleExplorer explorer(L"MyGame");
    }
    EXPECT_TRUE(Exists(root + L"\\user data\\Cache\\held"));
    EXPECT_FALSE(Exists(root + L"\\a_first"));
    EXPECT_FALSE(Exists(root + L"\\z_last"));
    EXPECT_TRUE(Exists(root + L"\\ct_flag")) << "the next start must wipe again";
    CloseHandle(held);

    CModuleExplorer next(L"MyGame");
    EXPECT_TRUE(IsEmptyDir(root));
}

// A network application-data folder ("\\\\server\\share\\..."): under Wine such a path names
// <prefix>/dosdevices/unc/<server>/<share>, which the test makes through drive Z.
TEST_F(DataFolder, NetworkFolderIsWipedAndClearedLikeADriveFolder) {
    const char* prefix = getenv("WINEPREFIX");
    if (!prefix || prefix[0] != '/') GTEST_SKIP() << "not under Wine with WINEPREFIX";
    // The process id makes the server name unique to this test process.
    std::wstring server = L"kelsrv" + std::to_wstring(GetCurrentProcessId());
    std::wstring unixPrefix = L"Z:";
    // Turns the Unix prefix into a path on drive Z by swapping slashes for backslashes and
    // widening each byte on its own.
    for (const char* c = prefix; *c; ++c) unixPrefix += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
    std::wstring serverSide = unixPrefix + L"\\dosdevices\\unc\\" + server;
    ASSERT_TRUE(MakeDirs(serverSide + L"\\share"));
    // Removes the server-side folders when the test leaves, including through an early return from
    // a failed ASSERT.
    struct Cleanup {
        std::wstring dir;
        ~Cleanup() { kel_test::RemoveTree(dir); }
    } cleanup{serverSide};

    std::wstring parent = L"\\\\" + server + L"\\share\\" + kPobra + L"\\web_game";
    std::wstring sharedRoot = serverSide + L"\\share\\" + kPobra + L"\\web_game\\MyGame";
    CModuleExplorer first(parent, L"MyGame");
    EXPECT_EQ(first.m_dataRoot, parent + L"\\MyGame");
    // The server-side path sees the folder that the constructor made through the network path.
    ASSERT_TRUE(IsEmptyDir(sharedRoot)) << "made through the network path";
    ASSERT_TRUE(MakeDirs(sharedRoot + L"\\user data\\Cache"));
    ASSERT_TRUE(MakeFile(sharedRoot + L"\\user data\\Cache\\data_1"));

    first.ClearCacheAndRestart();
    EXPECT_EQ(g_restarts, 1);
    EXPECT_TRUE(Exists(sharedRoot + L"\\ct_flag"));
    CModuleExplorer next(parent, L"MyGame");
    EXPECT_TRUE(IsEmptyDir(sharedRoot)) << "wiped through the network path, then made again";

    // Longer than the shell's limit: made and deleted whole.
    std::wstring longName(250, L'n');
    CModuleExplorer longRoot(parent, longName);
    // A name of 250 characters puts the root past 260.
    ASSERT_GT(longRoot.m_dataRoot.size(), 260u);
    EXPECT_TRUE(IsEmptyDir(serverSide + L"\\share\\" + kPobra + L"\\web_game\\" + longName));
    EXPECT_TRUE(DeleteFolder(longRoot.m_dataRoot.c_str()));
    EXPECT_FALSE(Exists(serverSide + L"\\share\\" + kPobra + L"\\web_game\\" + longName));
    // Server and share must be named; "." and ".." parts are refused.
    EXPECT_FALSE(DeleteFolder((L"\\\\" + server + L"\\share\\x\\..\\" + kPobra).c_str()));
    // The refused call left the folder it would have reached.
    EXPECT_TRUE(Exists(serverSide + L"\\share\\" + kPobra));
}

// DeleteFolder refuses wildcard names even when one would match an existing folder, and refuses an
// empty or null path; a folder that does not exist counts as deleted.
TEST_F(DataFolder, DeleteFolderRefusesWildcardsAndAcceptsMissingFolders) {
    ASSERT_TRUE(MakeDirs(webGame + L"\\Sibling"));
    ASSERT_TRUE(MakeFile(webGame + L"\\Sibling\\keep.txt"));
    EXPECT_FALSE(DeleteFolder((webGame + L"\\Sib*").c_str()));
    EXPECT_FALSE(DeleteFolder((webGame + L"\\Sibl?ng").c_str()));
    EXPECT_FALSE(DeleteFolder(L""));
    EXPECT_FALSE(DeleteFolder(nullptr));
    EXPECT_TRUE(Exists(webGame + L"\\Sibling\\keep.txt"));
    EXPECT_TRUE(DeleteFolder((webGame + L"\\NotThere").c_str()));
    EXPECT_TRUE(DeleteFolder((webGame + L"\\Sibling").c_str()));
    EXPECT_FALSE(Exists(webGame + L"\\Sibling"));
}

TEST_F(DataFolder, LongDataRootIsNeverCutShort) {
    // A root longer than 258 characters; a fixed 260-character buffer would cut it to a shorter name, here
    // the name of another game's folder.
    std::wstring name(250 - webGame.size() % 10, L'g');
    name += L"_long";
    std::wstring root = webGame + L"\\" + name;
    ASSERT_GT(root.size(), 258u);
    std::wstring cutRoot = root.substr(0, 258);
    ASSERT_TRUE(MakeDirs(cutRoot));
    ASSERT_TRUE(MakeFile(cutRoot + L"\\keep.txt"));
    ASSERT_TRUE(MakeFile(cutRoot + L"\\ct_flag", ""));
    ASSERT_TRUE(MakeDirs(root + L"\\user data"));
    ASSERT_TRUE(MakeFile(root + L"\\user data\\data_1"));
    ASSERT_TRUE(MakeFile(root + L"\\ct_flag", ""));

    CModuleExplorer explorer(name);
    EXPECT_EQ(explorer.m_dataRoot, root);
    // Only the full-length root is wiped; the folder of the cut name keeps its file even though it
    // holds a marker.
    EXPECT_TRUE(Exists(cutRoot + L"\\keep.txt")) << "the shorter name is another folder";
    EXPECT_TRUE(IsEmptyDir(root));

    // A first start with a long name makes the whole root, not a folder of the cut name.
    kel_test::RemoveTree(pobra);
    CModuleExplorer first(name);
    EXPECT_TRUE(IsEmptyDir(root));
    EXPECT_FALSE(Exists(cutRoot));
}

TEST_F(DataFolder, ShortRootWithLongPathsInsideIsWipedWhole) {
    // The root is webGame.size() + 1 + 200 - webGame.size() = 201 characters, under 248, while the
    // deep folder adds 132 more, for 333 in all.
    std::wstring name(200 - webGame.size(), L's');
    std::wstring root = webGame + L"\\" + name;
    ASSERT_LT(root.size(), 248u);
    std::wstring deep = root + L"\\user data\\" + std::wstring(60, L'c') + L"\\" + std::wstring(60, L'd');
    ASSERT_TRUE(MakeDirs(deep));
    ASSERT_TRUE(MakeFile(deep + L"\\data_1"));
    ASSERT_TRUE(MakeFile(root + L"\\ct_flag", ""));
    CModuleExplorer explorer(name);
    EXPECT_TRUE(IsEmptyDir(root));
    EXPECT_TRUE(DeleteFolder(root.c_str()));
    EXPECT_FALSE(Exists(root));
}

// The whole road at start: the layout in the start directory names the game, the data folder follows.
KEL_TEST_CHILD(data_folder_start) {
    if (args.size() < 2 || !SetCurrentDirectoryW(args[0].c_str())) return 10;
    // The hook records a restart as a file in the start directory, because the parent process
    // cannot see the child's counter.
    SetRestartApplicationHook([] { kel_test::WriteFileBytes(L"restarted", "1"); });
    CModuleExplorer* explorer = CModuleExplorer::Instance();
    // Instance must return g_moduleExplorer, and the same object on a second call.
    if (explorer != g_moduleExplorer || CModuleExplorer::Instance() != explorer) return 11;
    if (explorer->m_dataRoot != DataRootParent() + L"\\FlowGame") return 12;
    if (args[1] == L"clear") explorer->ClearCacheAndRestart();
    return 0;
}

TEST_F(DataFolder, StartFormsTheRootFromTheLayoutAndClearCacheWipesItNextTime) {
    kel_test::ScratchDir dir;
    ASSERT_TRUE(MakeDirs(dir.file(L"res\\launcher")));
    ASSERT_TRUE(MakeFile(
        dir.file(L"res\\launcher\\layout.xml"),
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><layout><GameName value=\"FlowGame\"/></layout>"));
    std::wstring root = webGame + L"\\FlowGame";

    // Three child runs in order: the first makes the empty root, the second writes the marker and
    // restarts while the data stays, and the third, acting as the restarted program, wipes it.
    ASSERT_EQ(config_test::RunChild("data_folder_start", config_test::Quoted(dir.path()) + L" start"), 0);
    EXPECT_TRUE(IsEmptyDir(root));
    ASSERT_TRUE(MakeDirs(root + L"\\user data"));
    ASSERT_TRUE(MakeFile(root + L"\\user data\\data_1"));

    ASSERT_EQ(config_test::RunChild("data_folder_start", config_test::Quoted(dir.path()) + L" clear"), 0);
    EXPECT_TRUE(Exists(dir.file(L"restarted")));
    EXPECT_TRUE(Exists(root + L"\\ct_flag"));
    EXPECT_TRUE(Exists(root + L"\\user data\\data_1"));

    ASSERT_EQ(config_test::RunChild("data_folder_start", config_test::Quoted(dir.path()) + L" start"), 0);
    EXPECT_TRUE(IsEmptyDir(root));
}

}  // namespace
