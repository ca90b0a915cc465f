#pragma once

#include "include/cef_base.h"

// Continues or cancels a pending asynchronous operation.
class CefCallback : public virtual CefBaseRefCounted {
public:
    virtual void Continue() = 0;
    virtual void Cancel() = 0;
};

// Told when an asynchronous operation has ended.
class CefCompletionCallback : public virtual CefBaseRefCounted {
public:
    virtual void OnComplete() = 0;
};
