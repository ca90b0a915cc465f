// Common base of the two application objects: it owns the process's function-table mapping.
#pragma once

#include "include/cef_app.h"

class CCefClient : public CefApp {
protected:
    CCefClient() = default;
    // Unmaps and closes the function-table mapping of this process.
    ~CCefClient() override;
};
