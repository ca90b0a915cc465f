// Plain-function interface of the browser core that only the renderer executable's build carries, for a host
// that drives the core without classes of its own. Nothing in this system calls it.
#pragma once

#include "cef_web_browser.h"

void ShutdownBrowserCore();
// The engine's message loop on the calling thread until QuitBrowserMessageLoop. The core starts the engine
// with its own UI thread, and then this returns at once.
void RunBrowserMessageLoop();
void QuitBrowserMessageLoop();
// A new browser object with its own client; only DestroyCefWebBrowserAsync deletes it.
ICefWebBrowser* CreateCefWebBrowser();
// Deletes browser on a new thread once it reports closed; the caller closes it before or after.
void DestroyCefWebBrowserAsync(ICefWebBrowser* browser);
// A null text gives the empty text. out must hold 4*ceil(2L/3)+1 wide characters for a text of L units.
int ScrambleStringApi(const wchar_t* text, wchar_t* out);
