// The game client's script functions: 32 names on "window", each callable and answering undefined.
#pragma once

#include <vector>

#include "reg_external_js.h"

class CExternalJS : public IRegExternalJS {
public:
    CExternalJS();
    ~CExternalJS();

    void GetFunctionNames(std::vector<const wchar_t*>& out) override;
    // Does nothing: the result keeps type none and the page receives undefined.
    void Invoke(const wchar_t* name, int argc, const wchar_t** argv, ICefV8Retval* retval,
                CWebBrowser* browser) override;

private:
    std::vector<const wchar_t*> m_functionNames;
};

// For browsers a browser window opens for a URL itself.
extern CExternalJS g_mainExternalJS;
// For the login view's browser and, through it, the game page it opens.
extern CExternalJS g_loginExternalJS;
