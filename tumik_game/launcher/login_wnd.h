// The launcher.
#pragma once

#include "browser_window/view.h"

// Adds nothing to IView.
class ILoginWnd : public IView {
protected:
    // Protected: no deleting through an ILoginWnd pointer.
    ~ILoginWnd() = default;
};
