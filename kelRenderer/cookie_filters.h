// Cookie visitors that delete cookies by their domain, and the walk that runs one of them over the engine's
// global cookie manager. Both know the customer word and treat a domain holding it specially.
#pragma once

#include <windows.h>

#include <string>

#include "include/cef_cookie.h"

constexpr wchar_t kCustomerWord[] = L"velorange";

// Position of the first customer word in text, or npos. Case-sensitive.
size_t FindCustomerWord(const std::wstring& text);

// Deletes every cookie whose domain contains neither the kept text nor the customer word. An empty kept text
// is contained in every domain, so it keeps everything. Visit runs on the engine's IO thread.
class CefCookieVisitorImp : public CefCookieVisitor {
public:
    explicit CefCookieVisitorImp(const wchar_t* keep);
    bool Visit(const CefCookie& cookie, int count, int total, bool& deleteCookie) override;

private:
    ~CefCookieVisitorImp() override = default;

    std::wstring m_keep;

    IMPLEMENT_REFCOUNTING(CefCookieVisitorImp);
};

// Deletes exactly the cookies whose domain contains the customer word.
class CefCookieVisitorVelorangeImp : public CefCookieVisitor {
public:
    CefCookieVisitorVelorangeImp() = default;
    bool Visit(const CefCookie& cookie, int count, int total, bool& deleteCookie) override;

private:
    ~CefCookieVisitorVelorangeImp() override = default;

    IMPLEMENT_REFCOUNTING(CefCookieVisitorVelorangeImp);
};

// customerOnly nonzero: deletes the customer's cookies (keep is not used); otherwise every cookie but the
// customer's and those whose domain contains keep. Returns at once; the engine deletes later on its IO thread.
void VisitCookies(const wchar_t* keep, BOOL customerOnly);
