// Deleting every cookie of the engine's global cookie store.
#pragma once

#include "include/cef_cookie.h"

// Asks for the deletion of every cookie it is shown.
class CefAllCookieVisitorImp : public CefCookieVisitor {
public:
    bool Visit(const CefCookie& cookie, int count, int total, bool& deleteCookie) override;

private:
    IMPLEMENT_REFCOUNTING(CefAllCookieVisitorImp);
};

// Starts the deletion of every cookie of every browser of the process and returns without waiting for it.
void ClearAllCookies();
