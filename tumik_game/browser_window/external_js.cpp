/*
 * CExternalJS gives a browser a fixed list of script function names to register, and its Invoke
 * ignores every call made through them. The names are copied once, in the constructor, and handed
 * out unchanged on each request.
 */
#include "external_js.h"

namespace {
const wchar_t* const kFunctionNames[] = {
    L"editfile",         L"downloadfile",     L"showballtips",
    L"uploadFile",       L"setLanguages",     L"bindGoogleAccount",
    L"localprint",       L"startSync",        L"stopSync",
    L"delete",           L"manualSync",       L"getLocalConfig",
    L"setLocalConfig",   L"getCache",         L"setCache",
    L"getCloudAccount",  L"notifyDrop",       L"uploadFolder",
    L"getClientVersion", L"openClipboardUrl", L"execQbCmd",
    L"downloadFolder",   L"changeUserImage",  L"renameWebDownloadUrlFileName",
    L"openUrl",          L"setClipboardData", L"notification",
    L"googleOAuth",      L"clearCookies",     L"setLanguage",
    L"getLanguage",      L"logout",
};
}  // namespace

// Only the pointers are copied. They point at string literals that live for the whole process, as
// the interface requires.
CExternalJS::CExternalJS() : m_functionNames(std::begin(kFunctionNames), std::end(kFunctionNames)) {}

CExternalJS::~CExternalJS() = default;

// Assignment replaces whatever out held, so the caller's vector ends up with exactly these names.
void CExternalJS::GetFunctionNames(std::vector<const wchar_t*>& out) { out = m_functionNames; }

void CExternalJS::Invoke(const wchar_t*, int, const wchar_t**, ICefV8Retval*, CWebBrowser*) {}
