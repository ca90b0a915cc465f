// The per-game data folder under the user's application-data folder: formed from the layout's game name,
// wiped at start when it holds the marker "ct_flag", created when missing.
#pragma once

#include <string>

class IUserInfoDownload {
public:
    virtual void OnUserInfoDownload(void* info) = 0;

protected:
    ~IUserInfoDownload() = default;
};

class CModuleExplorer : public IUserInfoDownload {
public:
    // The process-wide object, created on first use from LauncherLayout::Instance()'s GameName.
    static CModuleExplorer* Instance();

    CModuleExplorer();
    explicit CModuleExplorer(const std::wstring& gameName);
    // The data root under another parent than the application-data folder's; an empty parent gives none.
    CModuleExplorer(const std::wstring& parent, const std::wstring& gameName);

    void OnUserInfoDownload(void* info) override;

    // Writes the marker and restarts the program, whose next start wipes the data root. Does nothing when
    // there is no data root, when the game name is not a plain folder name, or when the marker cannot be
    // written.
    void ClearCacheAndRestart();
    std::wstring TitleForUrl(std::wstring url);

    // Application-data folder + "\Pobra游戏\web_game\" + GameName; empty when that folder is unknown.
    std::wstring m_dataRoot;

private:
    // The data root may be wiped only when the game name is one plain folder name.
    bool m_wipeAllowed = false;
};

extern CModuleExplorer* g_moduleExplorer;

// The browser cache folder "user data" in a data root; empty (the engine keeps its cache in memory) when there
// is no data root.
std::wstring BrowserCachePath(const std::wstring& dataRoot);
// Parent of every game's data root under the application-data folder, without a trailing "\"; empty on
// failure.
std::wstring DataRootParent();
// One folder name that stays inside its parent: not empty, not "." or "..", no separator, wildcard, control
// or other character that names may not hold, no trailing dot or space, no device name.
bool IsPlainFolderName(const std::wstring& name);
// Deletes a folder and everything in it, permanently, without UI and without the recycle bin; true when the
// folder is gone afterwards (also when it never existed). Refuses an empty path and wildcards, which the
// shell would expand. Paths are never cut short: a tree the shell cannot delete because of its length is
// deleted in the long path form when the path is an absolute drive path without "." or ".." parts.
bool DeleteFolder(const wchar_t* path);
// Creates a folder and any missing folder above it; a long path is created whole or not at all.
void CreateFolderTree(const std::wstring& path);
