// A browser on the browser-process side: its window, close protocol, frames, navigation and renderer.
#pragma once

#include <windows.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/cef_request_context.h"
#include "browser/frame_host_impl.h"
#include "common/value_node.h"

namespace cef_engine {

class BrowserView;
class RendererHost;
class ResourceJob;
struct ResourceResult;

class BrowserHostImpl : public CefBrowser, public CefBrowserHost {
public:
    // UI thread. Creates the window and reports OnAfterCreated; the first navigation follows.
    static CefRefPtr<BrowserHostImpl> Create(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                                             const CefString& url, const CefBrowserSettings& settings,
                                             CefRefPtr<CefRequestContext> request_context, bool is_popup,
                                             HWND opener);

    // CefBrowser
    CefRefPtr<CefBrowserHost> GetHost() override { return this; }
    bool CanGoBack() override;
    void GoBack() override;
    bool CanGoForward() override;
    void GoForward() override;
    bool IsLoading() override;
    void Reload() override;
    void ReloadIgnoreCache() override;
    void StopLoad() override;
    int GetIdentifier() override { return m_id; }
    bool IsSame(CefRefPtr<CefBrowser> that) override;
    bool IsPopup() override { return m_isPopup; }
    bool HasDocument() override;
    CefRefPtr<CefFrame> GetMainFrame() override;
    CefRefPtr<CefFrame> GetFocusedFrame() override { return GetMainFrame(); }
    CefRefPtr<CefFrame> GetFrame(int64 identifier) override;
    CefRefPtr<CefFrame> GetFrame(const CefString& name) override;
    size_t GetFrameCount() override;
    void GetFrameIdentifiers(std::vector<int64>& identifiers) override;
    void GetFrameNames(std::vector<CefString>& names) override;
    bool SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) override;

    // CefBrowserHost
    CefRefPtr<CefBrowser> GetBrowser() override { return this; }
    void CloseBrowser(bool force_close) override;
    bool TryCloseBrowser() override;
    void SetFocus(bool focus) override;
    CefWindowHandle GetWindowHandle() override;
    CefWindowHandle GetOpenerWindowHandle() override { return m_opener; }
    bool HasView() override { return false; }
    CefRefPtr<CefClient> GetClient() override;
    CefRefPtr<CefRequestContext> GetRequestContext() override { return m_requestContext; }
    // Any thread: the level of the page now shown (its host's level).
    double GetZoomLevel() override { return m_zoomLevel; }
    void SetZoomLevel(double zoomLevel) override;
    void StartDownload(const CefString& url) override;
    void ShowDevTools(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                      const CefBrowserSettings& settings, const CefPoint& inspect_element_at) override;
    void CloseDevTools() override;
    bool HasDevTools() override;
    void SetMouseCursorChangeDisabled(bool disabled) override { m_cursorChangeDisabled = disabled; }
    bool IsMouseCursorChangeDisabled() override { return m_cursorChangeDisabled; }
    bool IsWindowRenderingDisabled() override { return false; }
    // For windowless rendering only, as in CEF: a windowed browser follows its window by itself.
    void WasResized() override {}
    void WasHidden(bool) override {}
    // Would close the page's open drop-down lists and menus; the page's context menu is modal and the engine
    // has no drop-down lists, so nothing is open while the host moves.
    void NotifyMoveOrResizeStarted() override {}

    // Engine side; any thread unless noted.
    void LoadURLInFrame(int64 frame_id, const std::wstring& url, int transition, CefRefPtr<CefRequest> request);
    void LoadStringInFrame(int64 frame_id, const std::wstring& html, const std::wstring& url);
    void ExecuteJavaScriptInFrame(int64 frame_id, const std::wstring& code, const std::wstring& url, int line);
    // CefFrame's editing commands (MENU_ID_UNDO ... MENU_ID_SELECT_ALL) and ViewSource for a frame.
    void EditInFrame(int64 frame_id, int command);
    void ViewSourceOfFrame(int64 frame_id);
    // CefFrame::GetSource (text false) and GetText of the frame's current document; the visitor is called
    // on the UI thread.
    void VisitFrameString(int64 frame_id, bool text, CefRefPtr<CefStringVisitor> visitor);
    const CefBrowserSettings& Settings() const { return m_settings; }
    // UI thread: a message from the renderer.
    void OnRendererMessage(RendererHost* host, const std::wstring& name, const NodePtr& payload);
    // UI thread: the renderer's channel closed.
    void OnRendererGone(RendererHost* host);
    // UI thread, from CefShutdown: destroys the window if it still exists.
    void ForceClose();

private:
    enum DestructionState { DESTRUCTION_NONE, DESTRUCTION_PENDING, DESTRUCTION_ACCEPTED, DESTRUCTION_COMPLETED };

    struct Navigation {
        uint64 id = 0;
        std::wstring url;
        int transition = TT_EXPLICIT;
        bool isString = false;
        std::string html;      // UTF-8 document for LoadString
        int historyIndex = -1;  // >= 0 when going back or forward to that entry
        bool skipCache = false;
        CefRefPtr<CefRequest> request;
        std::shared_ptr<ResourceJob> job;
    };
    struct FrameState {
        CefRefPtr<FrameHostImpl> frame;
        std::unique_ptr<Navigation> pending;  // provisional: not committed yet
        bool documentLoading = false;         // committed, the renderer has not finished it
        int commitId = 0;                     // which commit the renderer's "loaded" answers
        int status = 0;
    };
    struct HistoryEntry {
        std::wstring url;
        bool isString = false;
        std::string html;
    };

    ~BrowserHostImpl();
    BrowserHostImpl(int id, CefRefPtr<CefClient> client, const CefBrowserSettings& settings,
                    CefRefPtr<CefRequestContext> context, bool is_popup, HWND opener);
    static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

    // UI thread.
    void Navigate(int64 frame_id, std::unique_ptr<Navigation> nav);
    void AbortPending(FrameState& fs, bool report);
    void OnNavigationResult(int64 frame_id, uint64 nav_id, const ResourceResult& result,
                            const std::vector<NodePtr>& body);
    void Commit(FrameState& fs, Navigation& nav, int status, const std::vector<NodePtr>& body,
                const std::wstring& mime);
    void OnDocumentDone(int64 frame_id, int commit_id);
    void UpdateLoadingState();
    void GoToHistory(int index, int transition, bool skip_cache);
    void EnsureRenderer();
    // Asks the renderer's main thread to answer; one that does not within kHungRendererMs is replaced.
    void ProbeRenderer();
    void ReplaceHungRenderer(const std::shared_ptr<RendererHost>& host, int probe);
    // Forgets what the renderer held: sub-frames go, loads end. Returns whether the main frame was loading.
    bool DropRendererState();
    void SendToRenderer(const std::wstring& name, const NodePtr& payload);
    // The application's message, encoded: false when refused (too much is queued for the renderer).
    bool SendEncodedToRenderer(std::string&& frame);
    void CloseContents();
    void WindowDestroyed();
    void DestroyBrowser();
    bool OnPopupRequest(int64 frame_id, const NodePtr& p);
    FrameState* FindFrame(int64 id);
    bool MayReach(int64 frame_id, const std::wstring& url);
    CefRefPtr<CefLifeSpanHandler> LifeSpan();
    CefRefPtr<CefLoadHandler> LoadHandler();
    CefRefPtr<CefDisplayHandler> DisplayHandler();
    CefRefPtr<CefRequestHandler> RequestHandler();

    const int m_id;
    const bool m_isPopup;
    const HWND m_opener;
    CefBrowserSettings m_settings;
    CefRefPtr<CefRequestContext> m_requestContext;

    mutable std::mutex m_lock;  // guards what other threads read: client, hwnd, frames, history, flags
    CefRefPtr<CefClient> m_client;
    HWND m_hwnd = nullptr;
    std::map<int64, FrameState> m_frames;
    int64 m_mainFrameId;
    int64 m_nextFrameId;
    std::vector<HistoryEntry> m_history;
    int m_historyIndex = -1;
    bool m_isLoading = false;
    bool m_hasDocument = false;
    bool m_cursorChangeDisabled = false;
    std::atomic<double> m_zoomLevel{0};

    // UI thread only.
    DestructionState m_destruction = DESTRUCTION_NONE;
    bool m_windowDestroyed = false;
    uint64 m_nextNavId = 1;
    int m_nextCommitId = 1;
    std::shared_ptr<RendererHost> m_renderer;
    int m_probeSent = 0, m_probeAnswered = 0;
    NodePtr m_mainLoad;  // the main frame's last commit, until its renderer has loaded it
    std::vector<NodePtr> m_mainLoadBody;  // its document, as BodyParts
    // A document's bytes as the binary values that carry it to the renderer, in parts of a bounded size.
    static std::vector<NodePtr> BodyParts(const std::string& body);
    void SendLoad(const NodePtr& load, const std::vector<NodePtr>& body);
    bool m_loadingReported = false;
    std::map<int, CefRefPtr<CefStringVisitor>> m_stringVisitors;  // GetSource/GetText awaiting the renderer
    int m_nextStringRequest = 1;

    // Painting and input of the window (UI thread; null before the window exists and after it is gone).
    friend class BrowserView;
    std::unique_ptr<BrowserView> m_view;
    std::atomic<bool> m_hasDevTools{false};  // read from any thread

    IMPLEMENT_REFCOUNTING(BrowserHostImpl);
};

}  // namespace cef_engine
