// The launcher.
#pragma once

#include "view.h"

class ILoginWnd : public IView {
protected:
    ~ILoginWnd() = default;
};
