#include "cef_all_cookie_visitor_imp.h"

bool CefAllCookieVisitorImp::Visit(const CefCookie& cookie, int count, int total, bool& deleteCookie) {
    (void)cookie, (void)count, (void)total;
    deleteCookie = true;
    return true;
}

void ClearAllCookies() {
    CefRefPtr<CefCookieVisitor> visitor = new CefAllCookieVisitorImp();
    // Null before the engine starts and after it shuts down; the walk's own failure is not looked at either.
    CefRefPtr<CefCookieManager> manager = CefCookieManager::GetGlobalManager(nullptr);
    if (manager) manager->VisitAllCookies(visitor);
}
