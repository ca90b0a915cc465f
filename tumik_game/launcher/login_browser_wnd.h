// The login web view.
#pragma once

#include "webbrowser_view.h"

class ILoginBrowserWnd : public IWebbrowserView {
protected:
    ~ILoginBrowserWnd() = default;
};
