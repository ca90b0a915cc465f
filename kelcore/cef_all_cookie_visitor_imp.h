// Deleting every cookie of the embedded browser: the walk over the global cookie manager and its visitor.
#pragma once

#include "include/cef_cookie.h"

// Marks each cookie it is shown for deletion. Runs on the engine's IO thread; its only state is its count.
class CefAllCookieVisitorImp : public CefCookieVisitor {
public:
    CefAllCookieVisitorImp() = default;
    bool Visit(const CefCookie& cookie, int count, int total, bool& deleteCookie) override;

protected:
    ~CefAllCookieVisitorImp() override = default;

private:
    IMPLEMENT_REFCOUNTING(CefAllCookieVisitorImp);
};

// Asks the engine to delete every cookie, kept ones on disk included, and returns at once: the cookies go
// later on the IO thread, so a reload issued right after may still carry some.
void ClearAllCookies();
