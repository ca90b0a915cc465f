// Tasks made from base::Closure (see include/base/cef_bind.h), and posting them to a named thread.
#pragma once

#include "include/base/cef_callback_forward.h"
#include "include/base/cef_macros.h"
#include "include/cef_task.h"

CefRefPtr<CefTask> CefCreateClosureTask(const base::Closure& closure);

// False when the thread does not exist here (see CefPostTask in cef_task.h).
bool CefPostTask(CefThreadId threadId, const base::Closure& closure);
bool CefPostDelayedTask(CefThreadId threadId, const base::Closure& closure, int64 delay_ms);
