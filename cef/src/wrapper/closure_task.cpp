/*
 * Wraps a base::Closure in a refcounted CefTask so closures can be posted to engine threads. The
 * two posting helpers build such a task and return the result of the task-based CefPostTask or
 * CefPostDelayedTask.
 */
#include "include/wrapper/cef_closure_task.h"

#include "include/base/cef_callback.h"

namespace {

class ClosureTask : public CefTask {
public:
    explicit ClosureTask(const base::Closure& closure) : m_closure(closure) {}
    void Execute() override {
        // An empty closure, or a second Execute after the Reset, does nothing.
        if (!m_closure.is_null()) {
            m_closure.Run();
            m_closure.Reset();  // bound references go on the thread that ran it
        }
    }

private:
    base::Closure m_closure;
    IMPLEMENT_REFCOUNTING(ClosureTask);
};

}  // namespace

CefRefPtr<CefTask> CefCreateClosureTask(const base::Closure& closure) { return new ClosureTask(closure); }

bool CefPostTask(CefThreadId threadId, const base::Closure& closure) {
    return CefPostTask(threadId, CefCreateClosureTask(closure));
}

bool CefPostDelayedTask(CefThreadId threadId, const base::Closure& closure, int64 delay_ms) {
    return CefPostDelayedTask(threadId, CefCreateClosureTask(closure), delay_ms);
}
