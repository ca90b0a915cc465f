// A call handed to another thread that the caller waits for with a time-out: a call given up never runs the
// caller's function later, so that nothing left behind points into the caller.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>

namespace kel_test {

class PostedCall {
public:
    explicit PostedCall(const std::function<void()>& fn) : m_state(std::make_shared<State>()) { m_state->fn = &fn; }
    // The task to post: runs the function unless the call was given up first.
    std::function<void()> Task() const {
        std::shared_ptr<State> state = m_state;
        return [state] {
            {
                std::lock_guard<std::mutex> l(state->lock);
                if (!state->fn) return;
                state->running = true;
            }
            (*state->fn)();
            SetEvent(state->done);
        };
    }
    // Set once the function has run.
    HANDLE Done() const { return m_state->done; }
    // After a wait that timed out: false when the function will never run; true when it had begun (it is
    // waited for, as it uses what the caller owns).
    bool GiveUp() {
        {
            std::lock_guard<std::mutex> l(m_state->lock);
            if (!m_state->running) {
                m_state->fn = nullptr;
                return false;
            }
        }
        WaitForSingleObject(m_state->done, INFINITE);
        return true;
    }

private:
    struct State {
        std::mutex lock;
        const std::function<void()>* fn = nullptr;
        bool running = false;
        HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ~State() { CloseHandle(done); }
    };
    std::shared_ptr<State> m_state;
};

}  // namespace kel_test
