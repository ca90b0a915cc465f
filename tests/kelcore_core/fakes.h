// Fake engine objects for unit tests of the browser core: browsers, frames, hosts, requests, menus, drags,
// downloads.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/cef_command_line.h"
#include "include/cef_context_menu_handler.h"
#include "include/cef_download_handler.h"
#include "include/cef_drag_data.h"
#include "include/cef_menu_model.h"
#include "include/cef_request.h"
#include "include/cef_request_context.h"
#include "include/cef_v8.h"
#include "include/cef_response.h"
#include "include/cef_values.h"
#include "host_log.h"

// Every fake below gets its reference counting from this one macro, which forwards to
// IMPLEMENT_REFCOUNTING.
#define FAKE_REFCOUNTING(T) IMPLEMENT_REFCOUNTING(T)

// Records loads and scripts instead of running them, each vector growing in call order;
// GetBrowser, GetParent and GetV8Context return null.
class FakeFrame : public CefFrame {
public:
    FakeFrame(const std::wstring& url, bool isMain, const std::wstring& name = L"")
        : url(url), isMain(isMain), name(name) {}

    std::wstring url;
    bool isMain;
    std::wstring name;
    // Each LoadString call as a (page, url) pair.
    std::vector<std::pair<std::wstring, std::wstring>> loadedStrings;  // page, url
    std::vector<std::wstring> loadedUrls;
    struct Script {
        std::wstring code, url;
        int line;
    };
    // Each ExecuteJavaScript call with its code, url and start line.
    std::vector<Script> scripts;

    bool IsValid() override { return true; }
    void Undo() override {}
    void Redo() override {}
    void Cut() override {}
    void Copy() override {}
    void Paste() override {}
    void Delete() override {}
    void SelectAll() override {}
    void ViewSource() override {}
    void GetSource(CefRefPtr<CefStringVisitor>) override {}
    void GetText(CefRefPtr<CefStringVisitor>) override {}
    void LoadRequest(CefRefPtr<CefRequest>) override {}
    void LoadURL(const CefString& u) override { loadedUrls.push_back(u.ToWString()); }
    void LoadString(const CefString& page, const CefString& u) override {
        loadedStrings.emplace_back(page.ToWString(), u.ToWString());
    }
    void ExecuteJavaScript(const CefString& code, const CefString& u, int line) override {
        scripts.push_back({code.ToWString(), u.ToWString(), line});
    }
    bool IsMain() override { return isMain; }
    bool IsFocused() override { return false; }
    CefString GetName() override { return name; }
    int64 GetIdentifier() override { return 0; }
    CefRefPtr<CefFrame> GetParent() override { return nullptr; }
    CefString GetURL() override { return url; }
    CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }
    CefRefPtr<CefV8Context> GetV8Context() override { return nullptr; }

    FAKE_REFCOUNTING(FakeFrame);
};

class FakeBrowser;

// Records close and DevTools requests. GetBrowser and GetClient return null, so code holding only
// the host cannot reach the browser or the client through it.
class FakeBrowserHost : public CefBrowserHost {
public:
    HWND window = nullptr;
    // One entry per CloseBrowser call with its force flag, pushed under lock so a close from
    // another thread is recorded without a race; the other fields are written without the lock.
    std::vector<bool> closeCalls;
    int devToolsCalls = 0;
    CefRefPtr<CefClient> devToolsClient;
    CefWindowInfo devToolsWindowInfo;
    // Stays at (-1, -1) until ShowDevTools copies in the caller's point.
    CefPoint devToolsPoint{-1, -1};

    CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }
    void CloseBrowser(bool force) override {
        std::lock_guard<std::mutex> hold(lock);
        closeCalls.push_back(force);
    }
    bool TryCloseBrowser() override { return false; }
    void SetFocus(bool) override {}
    CefWindowHandle GetWindowHandle() override { return window; }
    CefWindowHandle GetOpenerWindowHandle() override { return nullptr; }
    bool HasView() override { return false; }
    CefRefPtr<CefClient> GetClient() override { return nullptr; }
    // Null unless a test assigns one; GetRequestContext returns it as it is.
    CefRefPtr<CefRequestContext> requestContext;
    CefRefPtr<CefRequestContext> GetRequestContext() override { return requestContext; }
    double GetZoomLevel() override { return 0; }
    void SetZoomLevel(double) override {}
    void StartDownload(const CefString&) override {}
    void ShowDevTools(const CefWindowInfo& info, CefRefPtr<CefClient> client, const CefBrowserSettings&,
                      const CefPoint& point) override {
        ++devToolsCalls;
        devToolsClient = client;
        devToolsWindowInfo = info;
        devToolsPoint = point;
    }
    void CloseDevTools() override {}
    bool HasDevTools() override { return false; }
    void SetMouseCursorChangeDisabled(bool) override {}
    bool IsMouseCursorChangeDisabled() override { return false; }
    bool IsWindowRenderingDisabled() override { return false; }
    void WasResized() override {}
    void WasHidden(bool) override {}
    void NotifyMoveOrResizeStarted() override {}

    std::mutex lock;
    FAKE_REFCOUNTING(FakeBrowserHost);
};

// Owns one host and one main frame made in the constructor, plus optional named subframes;
// navigation calls only bump counters.
class FakeBrowser : public CefBrowser {
public:
    explicit FakeBrowser(const std::wstring& url = L"http://example.test/")
        : host(new FakeBrowserHost()), mainFrame(new FakeFrame(url, true)) {}

    CefRefPtr<FakeBrowserHost> host;
    CefRefPtr<FakeFrame> mainFrame;
    // Named subframes keyed by exact name; the main frame is not in this map, so GetFrame by name
    // finds it only if a test adds it here.
    std::map<std::wstring, CefRefPtr<FakeFrame>> frames;
    bool loading = false;
    bool hasDocument = true;
    bool canGoBack = false;
    // Each counter counts calls to its method; CanGoForward is always false, yet GoForward is
    // still counted.
    int reloads = 0, reloadsIgnoringCache = 0, backs = 0, forwards = 0, stops = 0;

    CefRefPtr<CefBrowserHost> GetHost() override { return host.get(); }
    bool CanGoBack() override { return canGoBack; }
    void GoBack() override { ++backs; }
    bool CanGoForward() override { return false; }
    void GoForward() override { ++forwards; }
    bool IsLoading() override { return loading; }
    void Reload() override { ++reloads; }
    void ReloadIgnoreCache() override { ++reloadsIgnoringCache; }
    void StopLoad() override { ++stops; }
    // Every instance reports identifier 1, so tests tell browsers apart with IsSame, which
    // compares pointers.
    int GetIdentifier() override { return 1; }
    bool IsSame(CefRefPtr<CefBrowser> that) override { return that.get() == this; }
    bool IsPopup() override { return false; }
    bool HasDocument() override { return hasDocument; }
    CefRefPtr<CefFrame> GetMainFrame() override { return mainFrame.get(); }
    // The focused frame is always the main frame.
    CefRefPtr<CefFrame> GetFocusedFrame() override { return mainFrame.get(); }
    CefRefPtr<CefFrame> GetFrame(int64) override { return nullptr; }
    CefRefPtr<CefFrame> GetFrame(const CefString& name) override {
        auto it = frames.find(name.ToWString());
        return it == frames.end() ? nullptr : CefRefPtr<CefFrame>(it->second.get());
    }
    // The main frame plus each named subframe, e.g. 3 when frames holds two entries.
    size_t GetFrameCount() override { return 1 + frames.size(); }
    void GetFrameIdentifiers(std::vector<int64>&) override {}
    void GetFrameNames(std::vector<CefString>&) override {}
    // Every process message is refused with false.
    bool SendProcessMessage(CefProcessId, CefRefPtr<CefProcessMessage>) override { return false; }

    FAKE_REFCOUNTING(FakeBrowser);
};

// A request whose url and header map can be set and read back; method, flags and resource type are
// fixed.
class FakeRequest : public CefRequest {
public:
    explicit FakeRequest(const std::wstring& url) : url(url) {}
    std::wstring url;
    HeaderMap headers;
    // Counts SetHeaderMap calls, each of which replaces headers whole.
    int setHeaderCalls = 0;

    bool IsReadOnly() override { return false; }
    CefString GetURL() override { return url; }
    void SetURL(const CefString& u) override { url = u.ToWString(); }
    // Always GET; SetMethod does not change it.
    CefString GetMethod() override { return L"GET"; }
    void SetMethod(const CefString&) override {}
    void SetReferrer(const CefString&, int) override {}
    CefString GetReferrerURL() override { return CefString(); }
    CefRefPtr<CefPostData> GetPostData() override { return nullptr; }
    void SetPostData(CefRefPtr<CefPostData>) override {}
    void GetHeaderMap(HeaderMap& map) override { map = headers; }
    void SetHeaderMap(const HeaderMap& map) override {
        headers = map;
        ++setHeaderCalls;
    }
    void Set(const CefString&, const CefString&, CefRefPtr<CefPostData>, const HeaderMap&) override {}
    int GetFlags() override { return 0; }
    void SetFlags(int) override {}
    CefString GetFirstPartyForCookies() override { return CefString(); }
    void SetFirstPartyForCookies(const CefString&) override {}
    cef_resource_type_t GetResourceType() override { return RESOURCE_TYPE_MAIN_FRAME; }
    cef_transition_type_t GetTransitionType() override { return TT_EXPLICIT; }
    uint64 GetIdentifier() override { return 0; }

    FAKE_REFCOUNTING(FakeRequest);
};

// A response fixed at status 200, "OK" and text/html; only its header map is stored and read back.
class FakeResponse : public CefResponse {
public:
    HeaderMap headers;
    bool IsReadOnly() override { return true; }
    cef_errorcode_t GetError() override { return ERR_NONE; }
    void SetError(cef_errorcode_t) override {}
    int GetStatus() override { return 200; }
    void SetStatus(int) override {}
    CefString GetStatusText() override { return L"OK"; }
    void SetStatusText(const CefString&) override {}
    CefString GetMimeType() override { return L"text/html"; }
    void SetMimeType(const CefString&) override {}
    // Ignores headers, so tests read them through GetHeaderMap.
    CefString GetHeader(const CefString&) override { return CefString(); }
    void GetHeaderMap(HeaderMap& map) override { map = headers; }
    void SetHeaderMap(const HeaderMap& map) override { headers = map; }

    FAKE_REFCOUNTING(FakeResponse);
};

// A menu held as command ids in display order: AddItem appends, RemoveAt deletes by position, and
// every label is empty.
class FakeMenuModel : public CefMenuModel {
public:
    explicit FakeMenuModel(const std::vector<int>& ids) : ids(ids) {}
    std::vector<int> ids;

    bool Clear() override {
        ids.clear();
        return true;
    }
    int GetCount() override { return static_cast<int>(ids.size()); }
    bool AddSeparator() override { return false; }
    bool AddItem(int id, const CefString&) override {
        ids.push_back(id);
        return true;
    }
    bool InsertItemAt(int, int, const CefString&) override { return false; }
    // Removal by command id is refused; callers find the position with GetIndexOf and use
    // RemoveAt.
    bool Remove(int) override { return false; }
    bool RemoveAt(int index) override {
        // An index outside [0, GetCount()) returns false and leaves ids unchanged.
        if (index < 0 || index >= GetCount()) return false;
        ids.erase(ids.begin() + index);
        return true;
    }
    // The first position holding id, or -1 when none does; with ids {5, 7, 5}, GetIndexOf(5) is 0.
    int GetIndexOf(int id) override {
        for (size_t i = 0; i < ids.size(); ++i)
            if (ids[i] == id) return static_cast<int>(i);
        return -1;
    }
    // No bounds check here: index must lie in [0, GetCount()).
    int GetCommandIdAt(int index) override { return ids[index]; }
    CefString GetLabel(int) override { return CefString(); }
    CefString GetLabelAt(int) override { return CefString(); }
    bool IsVisible(int) override { return true; }
    bool SetVisible(int, bool) override { return false; }
    bool IsEnabled(int) override { return true; }
    bool SetEnabled(int, bool) override { return false; }

    FAKE_REFCOUNTING(FakeMenuModel);
};

// Carries only type flags: the int is cast straight to TypeFlags, so a test can combine flag bits
// with |. Every other answer is empty or false.
class FakeContextMenuParams : public CefContextMenuParams {
public:
    explicit FakeContextMenuParams(int flags) : flags(flags) {}
    int flags;
    int GetXCoord() override { return 0; }
    int GetYCoord() override { return 0; }
    TypeFlags GetTypeFlags() override { return static_cast<TypeFlags>(flags); }
    CefString GetLinkUrl() override { return CefString(); }
    CefString GetUnfilteredLinkUrl() override { return CefString(); }
    CefString GetSourceUrl() override { return CefString(); }
    bool HasImageContents() override { return false; }
    CefString GetPageUrl() override { return CefString(); }
    CefString GetFrameUrl() override { return CefString(); }
    CefString GetFrameCharset() override { return CefString(); }
    CefString GetSelectionText() override { return CefString(); }
    CefString GetMisspelledWord() override { return CefString(); }
    bool GetDictionarySuggestions(std::vector<CefString>&) override { return false; }
    bool IsEditable() override { return false; }
    bool IsSpellCheckEnabled() override { return false; }

    FAKE_REFCOUNTING(FakeContextMenuParams);
};

// A file drag when files is non-empty, and a text fragment otherwise.
class FakeDragData : public CefDragData {
public:
    explicit FakeDragData(const std::vector<std::wstring>& files) : files(files) {}
    std::vector<std::wstring> files;

    CefRefPtr<CefDragData> Clone() override { return nullptr; }
    bool IsReadOnly() override { return true; }
    bool IsLink() override { return false; }
    bool IsFragment() override { return files.empty(); }
    bool IsFile() override { return !files.empty(); }
    CefString GetLinkURL() override { return CefString(); }
    CefString GetLinkTitle() override { return CefString(); }
    CefString GetLinkMetadata() override { return CefString(); }
    // Returns "text" whether or not the drag is a fragment.
    CefString GetFragmentText() override { return L"text"; }
    CefString GetFragmentHtml() override { return CefString(); }
    CefString GetFragmentBaseURL() override { return CefString(); }
    // The first file only; empty when there are none.
    CefString GetFileName() override { return files.empty() ? CefString() : CefString(files[0]); }
    // Appends to names without clearing it first, and reports whether there was any file.
    bool GetFileNames(std::vector<CefString>& names) override {
        for (auto& f : files) names.push_back(f);
        return !files.empty();
    }
    void SetLinkURL(const CefString&) override {}
    void SetLinkTitle(const CefString&) override {}
    void SetLinkMetadata(const CefString&) override {}
    void SetFragmentText(const CefString&) override {}
    void SetFragmentHtml(const CefString&) override {}
    void SetFragmentBaseURL(const CefString&) override {}
    void ResetFileContents() override {}
    void AddFile(const CefString&, const CefString&) override {}

    FAKE_REFCOUNTING(FakeDragData);
};

// Carries only its url, reported as both the current and the original url, with id 1 and every
// progress figure zero.
class FakeDownloadItem : public CefDownloadItem {
public:
    explicit FakeDownloadItem(const std::wstring& url) : url(url) {}
    std::wstring url;
    bool IsValid() override { return true; }
    bool IsInProgress() override { return false; }
    bool IsComplete() override { return false; }
    bool IsCanceled() override { return false; }
    int64 GetCurrentSpeed() override { return 0; }
    int GetPercentComplete() override { return 0; }
    int64 GetTotalBytes() override { return 0; }
    int64 GetReceivedBytes() override { return 0; }
    CefString GetFullPath() override { return CefString(); }
    uint32 GetId() override { return 1; }
    CefString GetURL() override { return url; }
    CefString GetOriginalUrl() override { return url; }
    CefString GetSuggestedFileName() override { return CefString(); }
    CefString GetContentDisposition() override { return CefString(); }
    CefString GetMimeType() override { return CefString(); }

    FAKE_REFCOUNTING(FakeDownloadItem);
};

// Counts Continue calls into an int the test owns, which must outlive the callback; the path and
// dialog arguments are ignored.
class FakeDownloadCallback : public CefBeforeDownloadCallback {
public:
    int* continues;
    explicit FakeDownloadCallback(int* continues) : continues(continues) {}
    void Continue(const CefString&, bool) override { ++*continues; }

    FAKE_REFCOUNTING(FakeDownloadCallback);
};
