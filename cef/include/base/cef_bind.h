// base::Bind: makes a base::Callback from a function, a method or another callback and the leading arguments.
//
//   CefPostTask(TID_UI, base::Bind(&Handler::OnDone, this, result));
//
// Bound arguments are copied into the callback. A method's receiver given as a raw pointer is a reference-counted
// object, and the callback holds a reference to it until the callback is destroyed; base::Unretained(p) binds it
// without one. The remaining arguments are given to Run.
#pragma once

#include <cstddef>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "include/base/cef_bind_helpers.h"
#include "include/base/cef_callback.h"

namespace base {
namespace cef_internal {

template <typename... T>
struct TypeList {};

// The first N types of a list dropped.
template <size_t N, typename List, bool Done = (N == 0)>
struct DropTypes;
template <size_t N, typename List>
struct DropTypes<N, List, true> {
    typedef List type;
};
template <size_t N, typename Head, typename... T>
struct DropTypes<N, TypeList<Head, T...>, false> {
    typedef typename DropTypes<N - 1, TypeList<T...>>::type type;
};

// Result, full argument list (a method's receiver first) and kind of a functor.
template <typename F>
struct FunctorTraits;
template <typename R, typename... A>
struct FunctorTraits<R (*)(A...)> {
    typedef R Result;
    typedef TypeList<A...> Args;
    static const bool is_method = false;
};
template <typename R, typename C, typename... A>
struct FunctorTraits<R (C::*)(A...)> {
    typedef R Result;
    typedef TypeList<C*, A...> Args;
    static const bool is_method = true;
};
template <typename R, typename C, typename... A>
struct FunctorTraits<R (C::*)(A...) const> {
    typedef R Result;
    typedef TypeList<const C*, A...> Args;
    static const bool is_method = true;
};
template <typename R, typename... A>
struct FunctorTraits<Callback<R(A...)>> {
    typedef R Result;
    typedef TypeList<A...> Args;
    static const bool is_method = false;
};

// A reference the callback holds to a method's reference-counted receiver.
template <typename T>
class ReceiverRef {
public:
    explicit ReceiverRef(T* p) : ptr_(p) {
        if (ptr_) ptr_->AddRef();
    }
    ReceiverRef(const ReceiverRef& o) : ptr_(o.ptr_) {
        if (ptr_) ptr_->AddRef();
    }
    ReceiverRef& operator=(const ReceiverRef&) = delete;
    ~ReceiverRef() {
        if (ptr_) ptr_->Release();
    }
    T* get() const { return ptr_; }

private:
    T* ptr_;
};

template <typename T, typename = void>
struct IsRefCounted : std::false_type {};
template <typename T>
struct IsRefCounted<T, decltype(std::declval<const T*>()->AddRef(), std::declval<const T*>()->Release(), void())>
    : std::true_type {};

// How each bound argument is kept: a copy, except a method's raw-pointer receiver, which is referenced.
template <bool IsReceiver, typename A>
struct StorageOf {
    typedef typename std::decay<A>::type type;
};
template <typename T>
struct StorageOf<true, T*> {
    static_assert(IsRefCounted<T>::value,
                  "a raw-pointer receiver must be reference-counted; use base::Unretained for other objects");
    typedef ReceiverRef<T> type;
};

template <typename T>
T& Unwrap(T& v) {
    return v;
}
template <typename T>
T* Unwrap(ReceiverRef<T>& v) {
    return v.get();
}
template <typename T>
T* Unwrap(UnretainedWrapper<T>& v) {
    return v.get();
}
template <typename T>
const T& Unwrap(ConstRefWrapper<T>& v) {
    return v.get();
}

template <typename F, typename Receiver, typename... A>
decltype(auto) InvokeFunctor(std::true_type /*is_method*/, F& f, Receiver&& receiver, A&&... args) {
    return ((*receiver).*f)(std::forward<A>(args)...);
}
template <typename R, typename... CA, typename... A>
R InvokeFunctor(std::false_type, Callback<R(CA...)>& f, A&&... args) {
    return f.Run(std::forward<A>(args)...);
}
template <typename F, typename... A>
decltype(auto) InvokeFunctor(std::false_type, F& f, A&&... args) {
    return f(std::forward<A>(args)...);
}

template <typename F, typename Unbound, typename Stored>
class BindState;
template <typename F, typename... Unbound, typename... Stored>
class BindState<F, TypeList<Unbound...>, TypeList<Stored...>>
    : public BindStateRunner<typename FunctorTraits<F>::Result, Unbound...> {
public:
    typedef typename FunctorTraits<F>::Result R;

    template <typename... B>
    explicit BindState(const F& f, B&&... bound) : functor_(f), bound_(Stored(std::forward<B>(bound))...) {}

    R Run(Unbound&&... args) override {
        return RunWith(std::index_sequence_for<Stored...>(), std::forward<Unbound>(args)...);
    }

private:
    template <size_t... I>
    R RunWith(std::index_sequence<I...>, Unbound&&... args) {
        return static_cast<R>(
            InvokeFunctor(std::integral_constant<bool, FunctorTraits<F>::is_method>(), functor_,
                          Unwrap(std::get<I>(bound_))..., std::forward<Unbound>(args)...));
    }

    F functor_;
    std::tuple<Stored...> bound_;
};

template <typename F, typename Indices, typename... B>
struct BindTypes;
template <typename F, size_t... I, typename... B>
struct BindTypes<F, std::index_sequence<I...>, B...> {
    typedef FunctorTraits<F> Traits;
    typedef typename DropTypes<sizeof...(B), typename Traits::Args>::type Unbound;
    typedef TypeList<typename StorageOf<Traits::is_method && I == 0, typename std::decay<B>::type>::type...> Stored;
    typedef BindState<F, Unbound, Stored> State;
};

template <typename R, typename List>
struct CallbackFor;
template <typename R, typename... A>
struct CallbackFor<R, TypeList<A...>> {
    typedef Callback<R(A...)> type;
};

}  // namespace cef_internal

template <typename Functor, typename... Bound>
typename cef_internal::CallbackFor<typename cef_internal::FunctorTraits<Functor>::Result,
                                   typename cef_internal::BindTypes<Functor, std::index_sequence_for<Bound...>,
                                                                    Bound...>::Unbound>::type
Bind(Functor functor, const Bound&... bound) {
    typedef cef_internal::BindTypes<Functor, std::index_sequence_for<Bound...>, Bound...> Types;
    typedef typename cef_internal::CallbackFor<typename cef_internal::FunctorTraits<Functor>::Result,
                                               typename Types::Unbound>::type CallbackType;
    return CallbackType(std::make_shared<typename Types::State>(functor, bound...));
}

}  // namespace base
