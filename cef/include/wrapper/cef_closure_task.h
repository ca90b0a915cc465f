// A task made from a callable.
#pragma once

#include <functional>
#include <utility>

#include "include/cef_task.h"

class CefClosureTask : public CefTask {
public:
    explicit CefClosureTask(std::function<void()> fn) : m_fn(std::move(fn)) {}
    void Execute() override {
        if (m_fn) m_fn();
    }

private:
    std::function<void()> m_fn;
    IMPLEMENT_REFCOUNTING(CefClosureTask);
};

inline CefRefPtr<CefTask> CefCreateClosureTask(std::function<void()> fn) {
    return new CefClosureTask(std::move(fn));
}
