// Documents without the script layer: the title is read from the markup and reported; no context is made.
#include "renderer/frame_document.h"

#include "include/cef_v8.h"
#include "renderer/renderer_browser.h"

namespace cef_engine {

namespace {

std::wstring Lower(std::wstring s) {
    for (wchar_t& c : s)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return s;
}

class BasicDocument : public FrameDocument {
public:
    BasicDocument(CefRefPtr<RendererFrame> frame, const std::wstring& url, const std::string& body)
        : m_frame(frame), m_url(url), m_text(CefString(body).ToWString()) {}

    void Start() override {
        if (!m_frame->IsMain()) return;
        std::wstring lower = Lower(m_text);
        size_t a = lower.find(L"<title");
        if (a == std::wstring::npos) return;
        a = lower.find(L'>', a);
        size_t b = a == std::wstring::npos ? a : lower.find(L"</title", a);
        if (b == std::wstring::npos) return;
        NodePtr p = NewNode(VTYPE_DICTIONARY);
        NodePtr t = NewNode(VTYPE_STRING);
        t->s = m_text.substr(a + 1, b - a - 1);
        p->dict[L"title"] = t;
        SendToBrowser(L"title", p);
    }
    std::vector<Subframe> Subframes() override { return {}; }
    void Execute(const std::wstring&, const std::wstring&, int) override {}
    CefRefPtr<CefV8Context> Context() override { return nullptr; }
    int64_t NextTimerDue() override { return -1; }
    void RunDueTimers() override {}
    void Release() override {}

private:
    CefRefPtr<RendererFrame> m_frame;
    std::wstring m_url;
    std::wstring m_text;
};

}  // namespace

std::unique_ptr<FrameDocument> CreateFrameDocument(CefRefPtr<RendererBrowser>, CefRefPtr<RendererFrame> frame,
                                                   const std::wstring& url, const std::string& body,
                                                   const std::wstring&, FrameDocument*) {
    return std::unique_ptr<FrameDocument>(new BasicDocument(frame, url, body));
}

CefRefPtr<CefV8Context> RendererFrame::GetV8Context() { return nullptr; }

}  // namespace cef_engine
