// A network request as the request handler sees it.
#pragma once

#include <vector>

#include "include/cef_base.h"
#include "include/internal/cef_types_wrappers.h"

class CefPostDataElement;

// Request body as a list of elements; GetElements fills the caller's vector with them, and the
// bool results of AddElement and RemoveElement report whether the list changed.
class CefPostData : public virtual CefBaseRefCounted {
public:
    typedef std::vector<CefRefPtr<CefPostDataElement>> ElementVector;
    static CefRefPtr<CefPostData> Create();
    virtual bool IsReadOnly() = 0;
    virtual size_t GetElementCount() = 0;
    virtual void GetElements(ElementVector& elements) = 0;
    virtual bool RemoveElement(CefRefPtr<CefPostDataElement> element) = 0;
    virtual bool AddElement(CefRefPtr<CefPostDataElement> element) = 0;
    virtual void RemoveElements() = 0;
};

class CefPostDataElement : public virtual CefBaseRefCounted {
public:
    static CefRefPtr<CefPostDataElement> Create();
    virtual bool IsReadOnly() = 0;
    virtual void SetToEmpty() = 0;
    // Stores size bytes read from bytes; GetBytes copies at most size bytes into the caller's
    // buffer, so passing GetBytesCount() as size fetches the whole element.
    virtual void SetToBytes(size_t size, const void* bytes) = 0;
    virtual size_t GetBytesCount() = 0;
    virtual size_t GetBytes(size_t size, void* bytes) = 0;
};

class CefRequest : public virtual CefBaseRefCounted {
public:
    // A multimap, so one header name may carry several values.
    typedef CefStringMultimap HeaderMap;

    static CefRefPtr<CefRequest> Create();

    virtual bool IsReadOnly() = 0;
    virtual CefString GetURL() = 0;
    virtual void SetURL(const CefString& url) = 0;
    virtual CefString GetMethod() = 0;
    virtual void SetMethod(const CefString& method) = 0;
    virtual void SetReferrer(const CefString& referrer_url, int policy) = 0;
    virtual CefString GetReferrerURL() = 0;
    virtual CefRefPtr<CefPostData> GetPostData() = 0;
    virtual void SetPostData(CefRefPtr<CefPostData> postData) = 0;
    virtual void GetHeaderMap(HeaderMap& headerMap) = 0;
    virtual void SetHeaderMap(const HeaderMap& headerMap) = 0;
    // Sets URL, method, body and headers in one call, where the separate setters would take four
    // calls.
    virtual void Set(const CefString& url, const CefString& method, CefRefPtr<CefPostData> postData,
                     const HeaderMap& headerMap) = 0;
    virtual int GetFlags() = 0;
    virtual void SetFlags(int flags) = 0;
    virtual CefString GetFirstPartyForCookies() = 0;
    virtual void SetFirstPartyForCookies(const CefString& url) = 0;
    virtual cef_resource_type_t GetResourceType() = 0;
    virtual cef_transition_type_t GetTransitionType() = 0;
    virtual uint64 GetIdentifier() = 0;
};
