// Tasks posted to the engine's named threads.
#pragma once

#include "include/cef_base.h"
#include "include/internal/cef_types_wrappers.h"

class CefTask : public virtual CefBaseRefCounted {
public:
    virtual void Execute() = 0;
};

class CefTaskRunner : public virtual CefBaseRefCounted {
public:
    static CefRefPtr<CefTaskRunner> GetForCurrentThread();
    static CefRefPtr<CefTaskRunner> GetForThread(CefThreadId threadId);

    virtual bool IsSame(CefRefPtr<CefTaskRunner> that) = 0;
    virtual bool BelongsToCurrentThread() = 0;
    virtual bool BelongsToThread(CefThreadId threadId) = 0;
    virtual bool PostTask(CefRefPtr<CefTask> task) = 0;
    virtual bool PostDelayedTask(CefRefPtr<CefTask> task, int64 delay_ms) = 0;
};

// True when called on that thread (TID_UI/TID_IO in the browser process, TID_RENDERER in a renderer).
bool CefCurrentlyOn(CefThreadId threadId);
// False when the thread does not exist (not started yet, or shut down); the task is then dropped.
bool CefPostTask(CefThreadId threadId, CefRefPtr<CefTask> task);
bool CefPostDelayedTask(CefThreadId threadId, CefRefPtr<CefTask> task, int64 delay_ms);
