#include <gtest/gtest.h>

#include <atomic>
#include <type_traits>

#include "include/cef_base.h"

namespace {

// Counts its own references, as a program written for the interface may, without IMPLEMENT_REFCOUNTING: the
// interface's pure operations are exactly AddRef, Release and HasOneRef.
class SelfCounted : public CefBaseRefCounted {
public:
    explicit SelfCounted(bool* deleted) : m_deleted(deleted) {}
    void AddRef() const override { ++m_refs; }
    bool Release() const override {
        if (--m_refs != 0) return false;
        delete this;
        return true;
    }
    bool HasOneRef() const override { return m_refs == 1; }
    int refs() const { return m_refs; }

private:
    ~SelfCounted() override { *m_deleted = true; }
    mutable std::atomic<int> m_refs{0};
    bool* m_deleted;
};

static_assert(!std::is_abstract<SelfCounted>::value, "a class that counts its own references can be made");

TEST(RefCounted, AClassCountingItsOwnReferencesLivesWhileReferencedThroughTheInterface) {
    bool deleted = false;
    CefRefPtr<SelfCounted> own = new SelfCounted(&deleted);
    EXPECT_TRUE(own->HasOneRef());
    {
        CefRefPtr<CefBaseRefCounted> base = own.get();
        EXPECT_EQ(2, own->refs());
        EXPECT_FALSE(base->HasOneRef());
        CefRefPtr<CefBaseRefCounted> copy = base;
        EXPECT_EQ(3, own->refs());
    }
    EXPECT_TRUE(own->HasOneRef());
    EXPECT_FALSE(deleted);
    const CefBaseRefCounted* raw = own.get();
    raw->AddRef();
    own = nullptr;
    EXPECT_FALSE(deleted);
    EXPECT_TRUE(raw->Release());  // the last reference deletes it
    EXPECT_TRUE(deleted);
}

}  // namespace
