// What is being dragged (files, a link, text or markup), as the drag handler sees it, and how it is read
// from an OLE data object.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <string>
#include <vector>

#include "include/cef_drag_data.h"

namespace cef_engine {

class DragDataImpl : public CefDragData {
public:
    DragDataImpl() {}

    CefRefPtr<CefDragData> Clone() override;
    bool IsReadOnly() override { return m_readOnly; }
    bool IsLink() override { return !m_linkUrl.empty(); }
    bool IsFragment() override { return !IsLink() && !IsFile() && (!m_text.empty() || !m_html.empty()); }
    bool IsFile() override { return !m_files.empty(); }
    CefString GetLinkURL() override { return m_linkUrl; }
    CefString GetLinkTitle() override { return m_linkTitle; }
    CefString GetLinkMetadata() override { return m_linkMetadata; }
    CefString GetFragmentText() override { return m_text; }
    CefString GetFragmentHtml() override { return m_html; }
    CefString GetFragmentBaseURL() override { return m_baseUrl; }
    // The display name of the file being dragged out of a page; empty for files dragged in.
    CefString GetFileName() override { return m_fileName; }
    bool GetFileNames(std::vector<CefString>& names) override;
    void SetLinkURL(const CefString& url) override;
    void SetLinkTitle(const CefString& title) override;
    void SetLinkMetadata(const CefString& data) override;
    void SetFragmentText(const CefString& text) override;
    void SetFragmentHtml(const CefString& html) override;
    void SetFragmentBaseURL(const CefString& base_url) override;
    void ResetFileContents() override;
    void AddFile(const CefString& path, const CefString& display_name) override;

    void SetReadOnly(bool readOnly) { m_readOnly = readOnly; }

    // Files (CF_HDROP), a link ("UniformResourceLocatorW" or its ANSI form), text (CF_UNICODETEXT) and
    // "HTML Format". The result is read-only, as what a drag brings in is.
    static CefRefPtr<DragDataImpl> FromDataObject(IDataObject* data);

private:
    bool m_readOnly = false;
    std::wstring m_linkUrl, m_linkTitle, m_linkMetadata, m_text, m_html, m_baseUrl, m_fileName;
    std::vector<std::wstring> m_files;

    IMPLEMENT_REFCOUNTING(DragDataImpl);
};

}  // namespace cef_engine
