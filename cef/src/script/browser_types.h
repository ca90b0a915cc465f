// CefBrowser and CefFrame as the script layer needs them: complete types to hold references. They come from
// the engine's headers; a tree without those (the script layer built alone) completes the declarations here.
#pragma once

#include "include/cef_base.h"

#if __has_include("include/cef_browser.h")
#include "include/cef_browser.h"
#else
class CefBrowser : public virtual CefBaseRefCounted {};
#endif

#if __has_include("include/cef_frame.h")
#include "include/cef_frame.h"
#else
class CefFrame : public virtual CefBaseRefCounted {};
#endif
