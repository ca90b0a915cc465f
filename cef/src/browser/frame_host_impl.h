// A frame on the browser side; its methods are carried to the browser's UI thread.
#pragma once

#include <mutex>
#include <string>

#include "include/cef_frame.h"

namespace cef_engine {

class BrowserHostImpl;

// Built with the browser pointer, fixed identity and name, and given URLs through SetURL as loads
// progress; after Detach every delegating method becomes a no-op.
class FrameHostImpl : public CefFrame {
public:
    FrameHostImpl(BrowserHostImpl* browser, int64 id, int64 parent_id, const CefString& name, bool is_main);

    bool IsValid() override;
    void Undo() override {}
    void Redo() override {}
    void Cut() override {}
    void Copy() override {}
    void Paste() override {}
    void Delete() override {}
    void SelectAll() override {}
    void ViewSource() override {}
    void GetSource(CefRefPtr<CefStringVisitor> visitor) override;
    void GetText(CefRefPtr<CefStringVisitor> visitor) override;
    void LoadRequest(CefRefPtr<CefRequest> request) override;
    void LoadURL(const CefString& url) override;
    void LoadString(const CefString& string_val, const CefString& url) override;
    void ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) override;
    bool IsMain() override { return m_isMain; }
    // Only the main frame ever reports focus; every subframe reports false.
    bool IsFocused() override { return m_isMain; }
    CefString GetName() override { return m_name; }
    int64 GetIdentifier() override { return m_id; }
    CefRefPtr<CefFrame> GetParent() override;
    CefString GetURL() override;
    CefRefPtr<CefBrowser> GetBrowser() override;
    // Browser process: frames have no script context here.
    CefRefPtr<CefV8Context> GetV8Context() override;

    // Engine side.
    void SetURL(const std::wstring& url);
    // Cuts the link to the browser; IsValid is false afterwards and GetBrowser returns null.
    void Detach();
    int64 ParentId() const { return m_parentId; }

private:
    // Guards m_browser, m_browserRef and m_url; the const identity fields below are read without
    // it.
    std::mutex m_lock;
    // Cleared together with m_browserRef in Detach, so IsValid can test it alone.
    BrowserHostImpl* m_browser;  // kept alive by the reference below while attached
    CefRefPtr<CefBrowser> m_browserRef;
    const int64 m_id;
    const int64 m_parentId;
    const CefString m_name;
    const bool m_isMain;
    std::wstring m_url;
    IMPLEMENT_REFCOUNTING(FrameHostImpl);
};

}  // namespace cef_engine
