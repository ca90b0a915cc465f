// Holds the engine's UI thread: a task posted to it waits there until Release (or the destructor), so work
// posted after it (a browser's creation) waits too.
#pragma once

#include <windows.h>

#include <memory>

#include "include/cef_task.h"

namespace kel_test {

class UiThreadHold {
public:
    UiThreadHold() : m_events(std::make_shared<Events>()) {
        m_posted = CefPostTask(TID_UI, new Wait(m_events));
    }
    ~UiThreadHold() { Release(); }
    UiThreadHold(const UiThreadHold&) = delete;
    UiThreadHold& operator=(const UiThreadHold&) = delete;

    // True once the UI thread runs the holding task.
    bool Entered(DWORD timeoutMs) {
        return m_posted && WaitForSingleObject(m_events->entered, timeoutMs) == WAIT_OBJECT_0;
    }
    void Release() { SetEvent(m_events->release); }

private:
    // Shared with the task, which may run (or be dropped) after this object is gone.
    struct Events {
        HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ~Events() {
            CloseHandle(entered);
            CloseHandle(release);
        }
    };

    class Wait : public CefTask {
    public:
        explicit Wait(std::shared_ptr<Events> events) : m_events(std::move(events)) {}
        void Execute() override {
            SetEvent(m_events->entered);
            WaitForSingleObject(m_events->release, INFINITE);
        }

    private:
        std::shared_ptr<Events> m_events;
        IMPLEMENT_REFCOUNTING(Wait);
    };

    std::shared_ptr<Events> m_events;
    bool m_posted = false;
};

}  // namespace kel_test
