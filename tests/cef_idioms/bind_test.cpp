#include <gtest/gtest.h>

#include <string>

#include "include/base/cef_bind.h"
#include "include/base/cef_callback.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"

namespace {

class Counter : public CefBaseRefCounted {
public:
    explicit Counter(bool* deleted) : m_deleted(deleted) {}
    ~Counter() { *m_deleted = true; }
    void Add(int n, const std::string& why) {
        total += n;
        reasons += why;
    }
    int Scaled(int factor) const { return total * factor; }
    int total = 0;
    std::string reasons;

private:
    bool* m_deleted;
    IMPLEMENT_REFCOUNTING(Counter);
};

int Sum3(int a, int b, int c) { return a * 100 + b * 10 + c; }

TEST(BaseBind, MethodBoundToAReferenceCountedReceiverKeepsItAlive) {
    bool deleted = false;
    Counter* counter = new Counter(&deleted);
    counter->AddRef();
    base::Closure closure = base::Bind(&Counter::Add, counter, 5, std::string("five"));
    counter->Release();
    EXPECT_FALSE(deleted);  // the callback holds it
    closure.Run();
    closure.Run();
    EXPECT_EQ(10, counter->total);
    EXPECT_EQ("fivefive", counter->reasons);
    base::Closure copy = closure;
    closure.Reset();
    EXPECT_TRUE(closure.is_null());
    EXPECT_FALSE(deleted);  // the copy shares the bound state
    copy.Reset();
    EXPECT_TRUE(deleted);
}

TEST(BaseBind, UnboundArgumentsComeFromRunAndResultsReturn) {
    base::Callback<int(int, int)> one = base::Bind(&Sum3, 1);
    EXPECT_EQ(123, one.Run(2, 3));
    base::Callback<int(int)> two = base::Bind(one, 4);  // a callback bound further
    EXPECT_EQ(145, two.Run(5));
    base::Callback<int()> none = base::Bind(&Sum3, 7, 8, 9);
    EXPECT_EQ(789, none.Run());

    bool deleted = false;
    CefRefPtr<Counter> counter = new Counter(&deleted);
    counter->total = 6;
    base::Callback<int(int)> scaled = base::Bind(&Counter::Scaled, counter);
    EXPECT_EQ(18, scaled.Run(3));
    // Unretained: no reference is taken.
    base::Closure loose = base::Bind(&Counter::Add, base::Unretained(counter.get()), 1, std::string("u"));
    EXPECT_TRUE(counter->HasOneRef() == false);  // scaled still holds one
    scaled.Reset();
    EXPECT_TRUE(counter->HasOneRef());
    loose.Run();
    EXPECT_EQ(7, counter->total);
    // A callback equals its copies (they share the bound state), not another binding of the same arguments.
    base::Callback<int(int)> bound = base::Bind(&Sum3, 1, 2);
    base::Callback<int(int)> copy = bound;
    EXPECT_TRUE(copy.Equals(bound));
    EXPECT_FALSE(bound.Equals(base::Bind(&Sum3, 1, 2)));
    EXPECT_FALSE(bound.Equals(base::Callback<int(int)>()));
    EXPECT_TRUE(base::Callback<int(int)>().Equals(base::Callback<int(int)>()));
}

TEST(BaseBind, ClosureTaskRunsTheClosureOnceExecuted) {
    bool deleted = false;
    CefRefPtr<Counter> counter = new Counter(&deleted);
    CefRefPtr<CefTask> task = CefCreateClosureTask(base::Bind(&Counter::Add, counter, 2, std::string("t")));
    EXPECT_EQ(0, counter->total);
    task->Execute();
    EXPECT_EQ(2, counter->total);
    // Without an engine there is no thread to post to: refused, and the closure is not run.
    EXPECT_FALSE(CefPostTask(TID_UI, base::Bind(&Counter::Add, counter, 1, std::string("x"))));
    EXPECT_EQ(2, counter->total);
    task = nullptr;
    EXPECT_TRUE(counter->HasOneRef());  // executed tasks let go of what they bound
}

}  // namespace
