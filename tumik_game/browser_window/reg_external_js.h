// A set of script functions that a browser view registers on "window", with the hook that executes them.
#pragma once

#include <vector>

#include "cef_v8_retval.h"

class CWebBrowser;

class IRegExternalJS {
public:
    // Replaces out's contents with the names; the texts live for the whole process.
    virtual void GetFunctionNames(std::vector<const wchar_t*>& out) = 0;
    // One script call; retval may be null. Runs on the browser UI thread while the page's renderer waits.
    virtual void Invoke(const wchar_t* name, int argc, const wchar_t** argv, ICefV8Retval* retval,
                        CWebBrowser* browser) = 0;

protected:
    ~IRegExternalJS() = default;
};
