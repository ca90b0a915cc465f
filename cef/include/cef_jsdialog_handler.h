#pragma once

#include "include/cef_base.h"

// The engine uses its own behaviour for this handler; a client may return none.
class CefJSDialogHandler : public virtual CefBaseRefCounted {};
