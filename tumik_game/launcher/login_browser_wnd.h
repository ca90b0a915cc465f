// The login web view.
#pragma once

#include "browser_window/webbrowser_view.h"

class ILoginBrowserWnd : public IWebbrowserView {
protected:
    ~ILoginBrowserWnd() = default;
};
