// The renderer's side of a browser and its frames, and the process-wide renderer state.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "common/channel.h"
#include "common/task_loop.h"

namespace cef_engine {

// Forward declaration, so that RendererFrame can hold a raw back pointer to its browser.
class RendererBrowser;
class FrameDocument;

// Renderer-side CefFrame. The editing, source and text methods do nothing here. The fields in the
// public section are read and written by the renderer's main-thread code.
class RendererFrame : public CefFrame {
public:
    RendererFrame(RendererBrowser* browser, int64 id, int64 parent_id, const CefString& name, bool is_main);

    bool IsValid() override;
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
    void LoadRequest(CefRefPtr<CefRequest> request) override;
    void LoadURL(const CefString& url) override;
    void LoadString(const CefString& string_val, const CefString& url) override;
    void ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) override;
    bool IsMain() override { return m_isMain; }
    // Only the main frame reports itself as focused, which matches
    // RendererBrowser::GetFocusedFrame returning the main frame.
    bool IsFocused() override { return m_isMain; }
    CefString GetName() override { return m_name; }
    int64 GetIdentifier() override { return m_id; }
    CefRefPtr<CefFrame> GetParent() override;
    CefString GetURL() override;
    CefRefPtr<CefBrowser> GetBrowser() override;
    CefRefPtr<CefV8Context> GetV8Context() override;

    // Main thread.
    void SetURL(const std::wstring& url);
    void Detach();
    int64 ParentId() const { return m_parentId; }

    // The frame's current document, null before the first one; main thread only.
    std::unique_ptr<FrameDocument> document;
    // OnLoad sets this when a document is committed, and when a subframe is announced. It is
    // cleared when "loaded" is sent, when the document is released, or when the browser reports
    // "load_failed". CheckLoaded holds a parent back while any child still has this set.
    bool loading = false;        // its document has not reported loaded yet
    // OnLoad sets this only after Start has returned and every subframe has been registered. This
    // way CheckLoaded never reports a frame whose children are not known yet.
    bool scriptsDone = false;    // its own scripts have run
    // These are ids of frames added to the browser by OnLoad. ReleaseChildren swaps the list out
    // before releasing them, so the list is empty afterwards.
    std::vector<int64> children;  // iframes of the current document
    void* frameElement = nullptr;  // an iframe's node in its parent's document
    // Taken from the "load" message and echoed in "loaded", so the browser can match the report to
    // the navigation it belongs to.
    int commitId = 0;              // the browser's number of the current document

private:
    std::mutex m_lock;
    RendererBrowser* m_browser;
    CefRefPtr<CefBrowser> m_browserRef;
    const int64 m_id;
    const int64 m_parentId;
    const CefString m_name;
    const bool m_isMain;
    std::wstring m_url;
    IMPLEMENT_REFCOUNTING(RendererFrame);
};

// Renderer-side CefBrowser. It has no host, and back and forward are always unavailable. It owns
// the frame map that the main-thread code queries by id.
class RendererBrowser : public CefBrowser {
public:
    RendererBrowser(int id, bool is_popup, int64 main_frame_id);

    CefRefPtr<CefBrowserHost> GetHost() override { return nullptr; }
    bool CanGoBack() override { return false; }
    void GoBack() override;
    bool CanGoForward() override { return false; }
    void GoForward() override;
    bool IsLoading() override;
    void Reload() override;
    void ReloadIgnoreCache() override { Reload(); }
    void StopLoad() override;
    int GetIdentifier() override { return m_id; }
    // Only the identifiers are compared: any browser object with the same id matches, and a null
    // argument gives false.
    bool IsSame(CefRefPtr<CefBrowser> that) override { return that && that->GetIdentifier() == m_id; }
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

    // Main thread.
    CefRefPtr<RendererFrame> FrameById(int64 id);
    // OnLoad builds the id of a new subframe from the browser id and a process-wide counter, and
    // passes the parent's id as parent_id.
    CefRefPtr<RendererFrame> AddFrame(int64 id, int64 parent_id, const CefString& name);
    void RemoveFrame(int64 id);
    std::vector<CefRefPtr<RendererFrame>> Frames();
    int64 MainFrameId() const { return m_mainFrameId; }
    // Never cleared in the code shown. OnLoad calls it each time the main frame commits a
    // document.
    void SetHasDocument() {
        std::lock_guard<std::mutex> l(m_lock);
        m_hasDocument = true;
    }

private:
    std::mutex m_lock;
    const int m_id;
    const bool m_isPopup;
    const int64 m_mainFrameId;
    bool m_hasDocument = false;
    // Keyed by frame id. It holds the main frame and every subframe added by AddFrame until
    // RemoveFrame drops it.
    std::map<int64, CefRefPtr<RendererFrame>> m_frames;
    IMPLEMENT_REFCOUNTING(RendererBrowser);
};

// Process-wide renderer state, set while CefExecuteProcess runs a renderer.
struct RendererProcess {
    CefRefPtr<CefApp> app;
    CefRefPtr<CefRenderProcessHandler> handler;
    std::unique_ptr<Channel> channel;
    TaskLoop loop;
    CefRefPtr<RendererBrowser> browser;
    // This counter is the low 32 bits of subframe ids. OnLoad ORs it with the browser id shifted
    // left by 32, so browser 3 with counter 0x100000 gives 0x300100000. The counter then advances
    // by one.
    int64 nextFrameId = 0x100000;
    std::wstring userAgent;
    int uncaughtStackSize = 0;  // CefSettings::uncaught_exception_stack_size of the browser process
};
// Returns null until RunRendererProcess has installed the renderer state.
RendererProcess* Renderer();

// Sends a message to the browser process; any thread.
bool SendToBrowser(const std::wstring& name, const NodePtr& payload);

}  // namespace cef_engine
