// A network response as the request handler sees it.
#pragma once

#include "include/cef_base.h"
#include "include/internal/cef_types_wrappers.h"

class CefResponse : public virtual CefBaseRefCounted {
public:
    typedef CefStringMultimap HeaderMap;

    static CefRefPtr<CefResponse> Create();

    virtual bool IsReadOnly() = 0;
    // Network error code, kept apart from the HTTP status.
    virtual cef_errorcode_t GetError() = 0;
    virtual void SetError(cef_errorcode_t error) = 0;
    // HTTP status as a plain int, such as 200 or 404.
    virtual int GetStatus() = 0;
    virtual void SetStatus(int status) = 0;
    virtual CefString GetStatusText() = 0;
    virtual void SetStatusText(const CefString& statusText) = 0;
    virtual CefString GetMimeType() = 0;
    virtual void SetMimeType(const CefString& mimeType) = 0;
    // Looks up one header by name; since HeaderMap is a multimap, GetHeaderMap lists every value
    // of a repeated header.
    virtual CefString GetHeader(const CefString& name) = 0;
    virtual void GetHeaderMap(HeaderMap& headerMap) = 0;
    virtual void SetHeaderMap(const HeaderMap& headerMap) = 0;
};
