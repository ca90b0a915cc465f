// Reference counting and strings of the CEF interface.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <utility>

#include "include/internal/cef_string.h"
#include "include/internal/cef_types_wrappers.h"

// Every CEF object is reference-counted through this interface.
class CefBaseRefCounted {
public:
    virtual void AddRef() const = 0;
    virtual bool Release() const = 0;  // true when the object was deleted
    virtual bool HasOneRef() const = 0;

protected:
    // Protected, so outside code can't delete through this interface; objects go away only through
    // Release.
    virtual ~CefBaseRefCounted() {}
};

// Objects that are not reference-counted but are passed like CEF objects.
class CefBaseScoped {
public:
    virtual ~CefBaseScoped() {}
};

// Counter behind IMPLEMENT_REFCOUNTING; it starts at 0, so the first CefRefPtr to take a new
// object brings it to 1.
class CefRefCount {
public:
    CefRefCount() : m_count(0) {}
    // Relaxed ordering is enough for increments because a caller adding a reference already holds
    // one; the ordering that matters is on the last decrement.
    void AddRef() const { m_count.fetch_add(1, std::memory_order_relaxed); }
    // fetch_sub returns the old value, so true means this call reached 0: with two owners the
    // first Release sees 2 and returns false, the second sees 1 and returns true.
    bool Release() const { return m_count.fetch_sub(1, std::memory_order_acq_rel) == 1; }
    bool HasOneRef() const { return m_count.load(std::memory_order_acquire) == 1; }

private:
    mutable std::atomic<int> m_count;
};

// The last Release deletes the object through ClassName; the macro leaves access at private, so
// members written after it are private.
#define IMPLEMENT_REFCOUNTING(ClassName)                               \
public:                                                                \
    void AddRef() const override { ref_count_.AddRef(); }              \
    bool Release() const override {                                    \
        if (ref_count_.Release()) {                                    \
            delete static_cast<const ClassName*>(this);                \
            return true;                                               \
        }                                                              \
        return false;                                                  \
    }                                                                  \
    bool HasOneRef() const override { return ref_count_.HasOneRef(); } \
                                                                       \
private:                                                               \
    CefRefCount ref_count_

// Intrusive smart pointer, as scoped_refptr.
template <class T>
class CefRefPtr {
public:
    typedef T element_type;

    CefRefPtr() : ptr_(nullptr) {}
    CefRefPtr(T* p) : ptr_(p) {
        if (ptr_) ptr_->AddRef();
    }
    CefRefPtr(const CefRefPtr<T>& r) : ptr_(r.ptr_) {
        if (ptr_) ptr_->AddRef();
    }
    template <typename U>
    CefRefPtr(const CefRefPtr<U>& r) : ptr_(r.get()) {
        if (ptr_) ptr_->AddRef();
    }
    ~CefRefPtr() {
        if (ptr_) ptr_->Release();
    }

    T* get() const { return ptr_; }
    // Implicit conversion lets a CefRefPtr be tested in an if or passed where a raw T* is
    // expected, without adding a reference.
    operator T*() const { return ptr_; }
    T& operator*() const { return *ptr_; }
    T* operator->() const { return ptr_; }

    // AddRef comes before Release, so assigning the pointer already held, with a count of 1,
    // doesn't delete the object first.
    CefRefPtr<T>& operator=(T* p) {
        if (p) p->AddRef();
        T* old = ptr_;
        ptr_ = p;
        if (old) old->Release();
        return *this;
    }
    CefRefPtr<T>& operator=(const CefRefPtr<T>& r) { return *this = r.ptr_; }
    template <typename U>
    CefRefPtr<T>& operator=(const CefRefPtr<U>& r) {
        return *this = r.get();
    }
    // Swaps the pointers only; neither count changes.
    void swap(CefRefPtr<T>& r) { std::swap(ptr_, r.ptr_); }

private:
    T* ptr_;
};
