// base::Callback<R(Args...)>: a function with some of its arguments already bound (see cef_bind.h). Copies share
// the bound state; a default-constructed callback is null and must not be run.
#pragma once

#include <memory>
#include <utility>

#include "include/base/cef_callback_forward.h"

namespace base {
namespace cef_internal {

// What a callback of one signature runs; base::Bind makes the concrete kinds.
template <typename R, typename... Args>
class BindStateRunner {
public:
    virtual ~BindStateRunner() = default;
    virtual R Run(Args&&... args) = 0;
};

}  // namespace cef_internal

template <typename R, typename... Args>
class Callback<R(Args...)> {
public:
    typedef R RunType(Args...);
    typedef cef_internal::BindStateRunner<R, Args...> StateType;

    Callback() {}
    explicit Callback(std::shared_ptr<StateType> state) : state_(std::move(state)) {}

    bool is_null() const { return !state_; }
    void Reset() { state_.reset(); }
    // True when both are null or are copies of one bound callback.
    bool Equals(const Callback& other) const { return state_ == other.state_; }

    R Run(Args... args) const { return state_->Run(std::forward<Args>(args)...); }

private:
    std::shared_ptr<StateType> state_;
};

}  // namespace base
