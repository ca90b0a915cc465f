// CefRequest and CefResponse of the engine's network layer.
#pragma once

#include <mutex>
#include <string>

#include "include/cef_request.h"
#include "include/cef_response.h"

namespace cef_engine {

// Has no mutex to share with RequestImpl's m_lock; each setter below only checks m_readOnly and,
// once it is set, returns without changing anything or reporting that the value was dropped.
class RequestImpl : public CefRequest {
public:
    RequestImpl();

    // Reads m_readOnly without taking m_lock, as do the other inline accessors in this header.
    bool IsReadOnly() override { return m_readOnly; }
    CefString GetURL() override;
    void SetURL(const CefString& url) override;
    CefString GetMethod() override;
    void SetMethod(const CefString& method) override;
    void SetReferrer(const CefString& referrer_url, int policy) override;
    CefString GetReferrerURL() override;
    CefRefPtr<CefPostData> GetPostData() override;
    void SetPostData(CefRefPtr<CefPostData> postData) override;
    void GetHeaderMap(HeaderMap& headerMap) override;
    void SetHeaderMap(const HeaderMap& headerMap) override;
    void Set(const CefString& url, const CefString& method, CefRefPtr<CefPostData> postData,
             const HeaderMap& headerMap) override;
    int GetFlags() override;
    void SetFlags(int flags) override;
    CefString GetFirstPartyForCookies() override;
    void SetFirstPartyForCookies(const CefString& url) override;
    cef_resource_type_t GetResourceType() override { return m_resourceType; }
    cef_transition_type_t GetTransitionType() override { return m_transition; }
    uint64 GetIdentifier() override { return m_id; }

    // Engine side.
    void SetReadOnly(bool ro) { m_readOnly = ro; }
    // Sets both values GetResourceType and GetTransitionType return in one call. Like SetReadOnly,
    // it does not consult m_readOnly, so the engine can still change them after the request is
    // read-only.
    void SetKind(cef_resource_type_t type, cef_transition_type_t transition) {
        m_resourceType = type;
        m_transition = transition;
    }
    std::string PostBytes();

private:
    // Not taken by any method defined inline in this header.
    std::mutex m_lock;
    bool m_readOnly = false;
    uint64 m_id;
    CefString m_url, m_method, m_referrer, m_firstParty;
    CefRefPtr<CefPostData> m_postData;
    HeaderMap m_headers;
    int m_flags = 0;
    // These defaults stand until the engine calls SetKind.
    cef_resource_type_t m_resourceType = RESOURCE_TYPE_SUB_RESOURCE;
    cef_transition_type_t m_transition = TT_EXPLICIT;
    // Supplies the reference counting that CefRefPtr relies on to share instances.
    IMPLEMENT_REFCOUNTING(RequestImpl);
};

class ResponseImpl : public CefResponse {
public:
    bool IsReadOnly() override { return m_readOnly; }
    cef_errorcode_t GetError() override { return m_error; }
    void SetError(cef_errorcode_t error) override {
        if (!m_readOnly) m_error = error;
    }
    int GetStatus() override { return m_status; }
    void SetStatus(int status) override {
        if (!m_readOnly) m_status = status;
    }
    CefString GetStatusText() override { return m_statusText; }
    void SetStatusText(const CefString& t) override {
        if (!m_readOnly) m_statusText = t;
    }
    CefString GetMimeType() override { return m_mime; }
    void SetMimeType(const CefString& m) override {
        if (!m_readOnly) m_mime = m;
    }
    CefString GetHeader(const CefString& name) override;
    // Assigns over the caller's map, so entries it held before are gone rather than merged. It
    // works whether or not the response is read-only.
    void GetHeaderMap(HeaderMap& headerMap) override { headerMap = m_headers; }
    void SetHeaderMap(const HeaderMap& headerMap) override {
        if (!m_readOnly) m_headers = headerMap;
    }
    // Also accepts false, which makes the setters take effect again.
    void SetReadOnly(bool ro) { m_readOnly = ro; }

private:
    bool m_readOnly = false;
    cef_errorcode_t m_error = ERR_NONE;
    int m_status = 0;
    CefString m_statusText, m_mime;
    HeaderMap m_headers;
    IMPLEMENT_REFCOUNTING(ResponseImpl);
};

}  // namespace cef_engine
