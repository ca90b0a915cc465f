// CefBrowser and CefFrame, complete, for the script layer's references to them.
#pragma once

#include "include/cef_browser.h"
#include "include/cef_frame.h"
