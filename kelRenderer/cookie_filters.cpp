/*
 * Decides which cookies to delete by a substring test on each cookie's domain, then starts a walk
 * over the global cookie manager with the visitor that the caller's flag picks.
 */
#include "cookie_filters.h"

namespace {

// An absent domain reads as the empty text.
std::wstring DomainOf(const CefCookie& cookie) { return CefString(&cookie.domain).ToWString(); }

}  // namespace

size_t FindCustomerWord(const std::wstring& text) { return text.find(kCustomerWord, 0); }

CefCookieVisitorImp::CefCookieVisitorImp(const wchar_t* keep) : m_keep(keep ? keep : L"") {}

bool CefCookieVisitorImp::Visit(const CefCookie& cookie, int count, int total, bool& deleteCookie) {
    (void)count, (void)total;
    std::wstring domain = DomainOf(cookie);
    // This test comes first, so a domain holding the kept text survives even when it also holds
    // the customer word. An empty m_keep matches every domain.
    if (domain.find(m_keep) != std::wstring::npos)
        deleteCookie = false;
    else
        deleteCookie = FindCustomerWord(domain) == std::wstring::npos;
    // Returning true keeps the walk going to the next cookie.
    return true;
}

bool CefCookieVisitorVelorangeImp::Visit(const CefCookie& cookie, int count, int total, bool& deleteCookie) {
    (void)count, (void)total;
    deleteCookie = FindCustomerWord(DomainOf(cookie)) != std::wstring::npos;
    return true;
}

void VisitCookies(const wchar_t* keep, BOOL customerOnly) {
    CefRefPtr<CefCookieVisitor> visitor;
    if (customerOnly)
        visitor = new CefCookieVisitorVelorangeImp();
    else
        visitor = new CefCookieVisitorImp(keep);
    // Null before the engine starts and after it shuts down; nothing is reported either way.
    CefRefPtr<CefCookieManager> manager = CefCookieManager::GetGlobalManager(nullptr);
    if (manager) manager->VisitAllCookies(visitor);
}
