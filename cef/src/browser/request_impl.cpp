/*
 * Implements requests, response header lookup and post data. Each RequestImpl takes an id from a
 * process-wide atomic counter and guards every field with m_lock. Once m_readOnly is set, all of
 * its setters ignore their input. Post data is an ordered list of elements holding raw bytes, and
 * PostBytes concatenates them into one body string.
 */
#include "browser/request_impl.h"
#include "common/text_util.h"

#include <atomic>
#include <vector>

namespace cef_engine {

namespace {
// The counter is incremented atomically, so requests created at the same time on different threads
// still get distinct ids, starting from 1.
std::atomic<uint64> g_nextRequestId{1};

class PostDataElementImpl : public CefPostDataElement {
public:
    bool IsReadOnly() override { return false; }
    void SetToEmpty() override { m_bytes.clear(); }
    void SetToBytes(size_t size, const void* bytes) override {
        m_bytes.assign(static_cast<const char*>(bytes), size);
    }
    size_t GetBytesCount() override { return m_bytes.size(); }
    size_t GetBytes(size_t size, void* bytes) override {
        // At most size bytes are copied: with a buffer of 4 and 10 stored bytes, 4 are copied and
        // 4 is returned.
        size_t n = std::min(size, m_bytes.size());
        memcpy(bytes, m_bytes.data(), n);
        return n;
    }
    std::string m_bytes;
    IMPLEMENT_REFCOUNTING(PostDataElementImpl);
};

class PostDataImpl : public CefPostData {
public:
    bool IsReadOnly() override { return false; }
    size_t GetElementCount() override { return m_elements.size(); }
    void GetElements(ElementVector& elements) override { elements = m_elements; }
    bool RemoveElement(CefRefPtr<CefPostDataElement> element) override {
        // Elements are matched by pointer identity, not content, and only the first occurrence of
        // an element added twice is removed.
        for (auto it = m_elements.begin(); it != m_elements.end(); ++it)
            if (it->get() == element.get()) {
                m_elements.erase(it);
                return true;
            }
        return false;
    }
    bool AddElement(CefRefPtr<CefPostDataElement> element) override {
        // A null element is rejected, but the same element may be added more than once.
        if (!element) return false;
        m_elements.push_back(element);
        return true;
    }
    void RemoveElements() override { m_elements.clear(); }
    ElementVector m_elements;
    IMPLEMENT_REFCOUNTING(PostDataImpl);
};
}  // namespace

// A new request has an empty URL and the "GET" method.
RequestImpl::RequestImpl() : m_id(g_nextRequestId++), m_method(L"GET") {}

CefString RequestImpl::GetURL() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_url;
}
void RequestImpl::SetURL(const CefString& url) {
    std::lock_guard<std::mutex> l(m_lock);
    // Each setter quietly does nothing once the request is read-only; the caller gets no error.
    if (!m_readOnly) m_url = url;
}
CefString RequestImpl::GetMethod() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_method;
}
void RequestImpl::SetMethod(const CefString& method) {
    std::lock_guard<std::mutex> l(m_lock);
    if (!m_readOnly) m_method = method;
}
// The second argument is ignored; only the referrer URL is kept.
void RequestImpl::SetReferrer(const CefString& referrer_url, int) {
    std::lock_guard<std::mutex> l(m_lock);
    if (!m_readOnly) m_referrer = referrer_url;
}
CefString RequestImpl::GetReferrerURL() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_referrer;
}
CefRefPtr<CefPostData> RequestImpl::GetPostData() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_postData;
}
void RequestImpl::SetPostData(CefRefPtr<CefPostData> postData) {
    std::lock_guard<std::mutex> l(m_lock);
    if (!m_readOnly) m_postData = postData;
}
void RequestImpl::GetHeaderMap(HeaderMap& headerMap) {
    std::lock_guard<std::mutex> l(m_lock);
    headerMap = m_headers;
}
void RequestImpl::SetHeaderMap(const HeaderMap& headerMap) {
    std::lock_guard<std::mutex> l(m_lock);
    if (!m_readOnly) m_headers = headerMap;
}
// All four fields change under one lock, so no reader sees a mix of old and new values; a
// read-only request keeps them all.
void RequestImpl::Set(const CefString& url, const CefString& method, CefRefPtr<CefPostData> postData,
                      const HeaderMap& headerMap) {
    std::lock_guard<std::mutex> l(m_lock);
    if (m_readOnly) return;
    m_url = url;
    m_method = method;
    m_postData = postData;
    m_headers = headerMap;
}
int RequestImpl::GetFlags() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_flags;
}
void RequestImpl::SetFlags(int flags) {
    std::lock_guard<std::mutex> l(m_lock);
    if (!m_readOnly) m_flags = flags;
}
CefString RequestImpl::GetFirstPartyForCookies() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_firstParty;
}
void RequestImpl::SetFirstPartyForCookies(const CefString& url) {
    std::lock_guard<std::mutex> l(m_lock);
    if (!m_readOnly) m_firstParty = url;
}
std::string RequestImpl::PostBytes() {
    // Only fetching the post data takes the request's lock; the elements themselves are read
    // outside it. Elements "a=1" and "&b=2" give "a=1&b=2".
    CefRefPtr<CefPostData> pd = GetPostData();
    std::string out;
    if (!pd) return out;
    CefPostData::ElementVector els;
    pd->GetElements(els);
    for (auto& e : els) {
        std::string chunk(e->GetBytesCount(), '\0');
        // Zero-length elements skip GetBytes; if GetBytes writes fewer bytes than counted, the
        // rest of the chunk stays NUL.
        if (!chunk.empty()) e->GetBytes(chunk.size(), &chunk[0]);
        out += chunk;
    }
    return out;
}

CefString ResponseImpl::GetHeader(const CefString& name) {
    // The comparison is ASCII case-insensitive, so "content-type" finds "Content-Type"; the first
    // match in map order wins, and an empty string means no match.
    std::wstring want = AsciiLower(name.ToWString());
    for (const auto& kv : m_headers)
        if (AsciiLower(kv.first.ToWString()) == want) return kv.second;
    return CefString();
}

}  // namespace cef_engine

// These are the CEF creation entry points, each returning a new, writable object.
CefRefPtr<CefRequest> CefRequest::Create() { return new cef_engine::RequestImpl; }
CefRefPtr<CefResponse> CefResponse::Create() { return new cef_engine::ResponseImpl; }
CefRefPtr<CefPostData> CefPostData::Create() { return new cef_engine::PostDataImpl; }
CefRefPtr<CefPostDataElement> CefPostDataElement::Create() { return new cef_engine::PostDataElementImpl; }
