// Wrappers for arguments of base::Bind.
#pragma once

namespace base {
namespace cef_internal {

template <typename T>
class UnretainedWrapper {
public:
    explicit UnretainedWrapper(T* o) : ptr_(o) {}
    T* get() const { return ptr_; }

private:
    T* ptr_;
};

template <typename T>
class ConstRefWrapper {
public:
    explicit ConstRefWrapper(const T& o) : ptr_(&o) {}
    const T& get() const { return *ptr_; }

private:
    const T* ptr_;
};

}  // namespace cef_internal

// Binds a receiver without taking a reference to it: the caller keeps it alive until the callback has run.
template <typename T>
inline cef_internal::UnretainedWrapper<T> Unretained(T* o) {
    return cef_internal::UnretainedWrapper<T>(o);
}

// Binds a reference to o instead of a copy; o must outlive the callback.
template <typename T>
inline cef_internal::ConstRefWrapper<T> ConstRef(const T& o) {
    return cef_internal::ConstRefWrapper<T>(o);
}

}  // namespace base
