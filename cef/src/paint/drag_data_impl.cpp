/*
 * Holds what a drag carries for the drag handler. FromDataObject reads files, a link, plain text
 * and the HTML clipboard block out of an OLE data object through GetGlobal, WideText and AnsiText,
 * then marks the result read-only. The setters change a field only while the object is not
 * read-only. Clone copies every content field into a new object whose read-only flag keeps its
 * default of false, so a copy of incoming data can be edited.
 */
#include "paint/drag_data_impl.h"

#include <shellapi.h>

namespace cef_engine {

namespace {

// Copies the whole global-memory block of one clipboard format into bytes. It returns false when
// the object lacks that format as HGLOBAL or the block cannot be locked. GlobalSize may report
// more than was written, which is why the callers cut at the first NUL.
bool GetGlobal(IDataObject* data, CLIPFORMAT format, std::string* bytes) {
    FORMATETC fe = {format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM sm = {};
    if (data->GetData(&fe, &sm) != S_OK) return false;
    bool ok = false;
    if (sm.tymed == TYMED_HGLOBAL && sm.hGlobal) {
        SIZE_T size = GlobalSize(sm.hGlobal);
        const char* p = static_cast<const char*>(GlobalLock(sm.hGlobal));
        if (p) {
            bytes->assign(p, p + size);
            GlobalUnlock(sm.hGlobal);
            ok = true;
        }
    }
    ReleaseStgMedium(&sm);
    return ok;
}

// Text up to its terminating NUL (or the end of the block).
std::wstring WideText(const std::string& bytes) {
    std::wstring s(bytes.size() / sizeof(wchar_t), L'\0');
    if (!s.empty()) memcpy(&s[0], bytes.data(), s.size() * sizeof(wchar_t));
    size_t nul = s.find(L'\0');
    if (nul != std::wstring::npos) s.resize(nul);
    return s;
}

std::wstring AnsiText(const std::string& bytes, UINT codePage) {
    // find returns npos when there is no NUL, and substr then keeps the whole block.
    std::string s = bytes.substr(0, bytes.find('\0'));
    if (s.empty()) return std::wstring();
    // The first call only measures. An n of 0 means nothing could be converted, and the result is
    // then empty.
    int n = MultiByteToWideChar(codePage, 0, s.data(), (int)s.size(), nullptr, 0);
    std::wstring w(n > 0 ? n : 0, L'\0');
    if (n > 0) MultiByteToWideChar(codePage, 0, s.data(), (int)s.size(), &w[0], n);
    return w;
}

}  // namespace

CefRefPtr<CefDragData> DragDataImpl::Clone() {
    CefRefPtr<DragDataImpl> c = new DragDataImpl;
    c->m_linkUrl = m_linkUrl;
    c->m_linkTitle = m_linkTitle;
    c->m_linkMetadata = m_linkMetadata;
    c->m_text = m_text;
    c->m_html = m_html;
    c->m_baseUrl = m_baseUrl;
    c->m_fileName = m_fileName;
    c->m_files = m_files;
    return c.get();  // a clone may be changed
}

bool DragDataImpl::GetFileNames(std::vector<CefString>& names) {
    names.clear();
    for (const std::wstring& f : m_files) names.push_back(f);
    return !m_files.empty();
}

void DragDataImpl::SetLinkURL(const CefString& url) {
    if (!m_readOnly) m_linkUrl = url.ToWString();
}
void DragDataImpl::SetLinkTitle(const CefString& title) {
    if (!m_readOnly) m_linkTitle = title.ToWString();
}
void DragDataImpl::SetLinkMetadata(const CefString& data) {
    if (!m_readOnly) m_linkMetadata = data.ToWString();
}
void DragDataImpl::SetFragmentText(const CefString& text) {
    if (!m_readOnly) m_text = text.ToWString();
}
void DragDataImpl::SetFragmentHtml(const CefString& html) {
    if (!m_readOnly) m_html = html.ToWString();
}
void DragDataImpl::SetFragmentBaseURL(const CefString& base_url) {
    if (!m_readOnly) m_baseUrl = base_url.ToWString();
}
void DragDataImpl::ResetFileContents() {
    if (!m_readOnly) m_fileName.clear();
}
void DragDataImpl::AddFile(const CefString& path, const CefString& display_name) {
    if (m_readOnly) return;
    m_files.push_back(path.ToWString());
    // Only the first file's display name is kept; later files add only their paths.
    if (m_fileName.empty()) m_fileName = display_name.ToWString();
}

CefRefPtr<DragDataImpl> DragDataImpl::FromDataObject(IDataObject* data) {
    CefRefPtr<DragDataImpl> d = new DragDataImpl;
    // A null data object gives empty, read-only data.
    if (!data) {
        d->m_readOnly = true;
        return d;
    }
    std::string bytes;
    FORMATETC fe = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM sm = {};
    if (data->GetData(&fe, &sm) == S_OK) {
        if (sm.tymed == TYMED_HGLOBAL && sm.hGlobal) {
            HDROP drop = static_cast<HDROP>(sm.hGlobal);
            // An index of 0xFFFFFFFF asks for the file count; the loop also stops after 10000
            // files.
            UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
            for (UINT i = 0; i < count && i < 10000; ++i) {
                UINT len = DragQueryFileW(drop, i, nullptr, 0);
                if (len == 0) continue;
                // len excludes the NUL, so the buffer gets one more character. The resize then
                // trims it to the length actually copied.
                std::wstring path(len + 1, L'\0');
                path.resize(DragQueryFileW(drop, i, &path[0], len + 1));
                if (!path.empty()) d->m_files.push_back(path);
            }
        }
        ReleaseStgMedium(&sm);
    }
    static const CLIPFORMAT urlW = (CLIPFORMAT)RegisterClipboardFormatW(L"UniformResourceLocatorW");
    static const CLIPFORMAT urlA = (CLIPFORMAT)RegisterClipboardFormatW(L"UniformResourceLocator");
    static const CLIPFORMAT html = (CLIPFORMAT)RegisterClipboardFormatW(L"HTML Format");
    // The wide URL form wins over the ANSI one, and CF_UNICODETEXT wins over CF_TEXT. The ANSI
    // forms are decoded in the system ANSI code page.
    if (GetGlobal(data, urlW, &bytes))
        d->m_linkUrl = WideText(bytes);
    else if (GetGlobal(data, urlA, &bytes))
        d->m_linkUrl = AnsiText(bytes, CP_ACP);
    if (GetGlobal(data, CF_UNICODETEXT, &bytes))
        d->m_text = WideText(bytes);
    else if (GetGlobal(data, CF_TEXT, &bytes))
        d->m_text = AnsiText(bytes, CP_ACP);
    if (GetGlobal(data, html, &bytes)) d->m_html = AnsiText(bytes, CP_UTF8);  // the whole clipboard block
    // The dragged text becomes the link's title only when it is not just the URL again. For
    // example, the text "Home page" dragged with a link gives that title, while text equal to the
    // URL gives none.
    if (d->IsLink() && !d->m_text.empty() && d->m_text != d->m_linkUrl) d->m_linkTitle = d->m_text;
    d->m_readOnly = true;
    return d;
}

}  // namespace cef_engine

// The public factory gives an empty object, which is writable because m_readOnly starts false.
CefRefPtr<CefDragData> CefDragData::Create() { return new cef_engine::DragDataImpl(); }
