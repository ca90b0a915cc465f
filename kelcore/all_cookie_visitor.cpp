#include "all_cookie_visitor.h"

bool CefAllCookieVisitorImp::Visit(const CefCookie&, int, int, bool& deleteCookie) {
    deleteCookie = true;
    return true;
}

void ClearAllCookies() {
    CefRefPtr<CefCookieVisitor> visitor = new CefAllCookieVisitorImp();
    CefRefPtr<CefCookieManager> manager = CefCookieManager::GetGlobalManager(nullptr);
    // Nothing to report when the store cannot be reached: the caller goes on either way.
    if (manager) manager->VisitAllCookies(visitor);
}
