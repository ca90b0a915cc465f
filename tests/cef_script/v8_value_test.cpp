/*
 * Exercises the embedded script engine through the CEF-style value, context, handler, accessor,
 * interceptor, exception and stack-trace interfaces. Each fixture test gets a fresh context that
 * SetUp creates and enters. The test then runs script through Eval, and TearDown exits and
 * releases the context unless the test has already dropped it. FnHandler turns a lambda into a
 * native function handler, so a test can see what script passes in and what comes back to script.
 * Store serves named properties as an accessor, and both named and indexed properties as an
 * interceptor. The heap test builds its own context after setting a small engine heap limit, then
 * sets the limit to 512 MiB right after.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "include/cef_v8.h"
#include "script/v8_context_impl.h"
#include "script/v8_engine.h"

namespace {

// A handler made of a lambda, recording its calls.
class FnHandler : public CefV8Handler {
public:
    using Fn = std::function<bool(const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList&,
                                  CefRefPtr<CefV8Value>&, CefString&)>;
    // The callable is stored as given. A lambda that captures by reference needs its captured
    // locals alive for as long as script may still call the function.
    explicit FnHandler(Fn fn) : m_fn(fn) {}
    bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                 CefRefPtr<CefV8Value>& retval, CefString& exception) override {
        // The count goes up before the lambda runs, so it includes calls that the lambda reports
        // as unhandled or turns into exceptions.
        ++calls;
        // The lambda's result decides whether the call counts as handled. The unhandled case below
        // shows that script then gets undefined, even though retval was set.
        return m_fn(name, object, arguments, retval, exception);
    }
    int calls = 0;

private:
    Fn m_fn;
    // This supplies the reference counting that CefRefPtr relies on, including the HasOneRef query
    // used by the contexts test.
    IMPLEMENT_REFCOUNTING(FnHandler);
};

class V8Test : public testing::Test {
protected:
    void SetUp() override {
        // An ASSERT failure here stops the test body from running, so no test runs without a
        // valid, entered context.
        context = CefV8ContextImpl::Create(nullptr, nullptr);
        ASSERT_TRUE(context.get());
        // Entering makes this the current context. Once a context is released and exited,
        // CefV8Value::CreateObject returns null, as a later test shows.
        ASSERT_TRUE(context->Enter());
    }
    void TearDown() override {
        // A test may release its context and set the pointer to null itself. This check keeps
        // TearDown from calling Exit and ReleaseContext a second time or through null.
        if (context.get()) {
            context->Exit();
            context->ReleaseContext();
        }
    }
    CefRefPtr<CefV8Value> Eval(const std::string& code) {
        CefRefPtr<CefV8Value> retval;
        CefRefPtr<CefV8Exception> exception;
        bool ok = context->Eval(code, "test.js", 1, retval, exception);
        // Overwritten on every call, so lastException describes only the most recent Eval.
        lastException = exception;
        // On failure the caller gets null rather than whatever retval holds.
        return ok ? retval : nullptr;
    }
    std::string EvalString(const std::string& code) {
        CefRefPtr<CefV8Value> v = Eval(code);
        // The sentinel text makes a failed or non-string result show up as an EXPECT_EQ mismatch
        // instead of a null dereference.
        return v.get() && v->IsString() ? v->GetStringValue().ToString() : "<not a string>";
    }

    CefRefPtr<CefV8ContextImpl> context;
    CefRefPtr<CefV8Exception> lastException;
};

TEST_F(V8Test, ScriptValuesArriveWithTheirKinds) {
    CefRefPtr<CefV8Value> v;
    v = Eval("40 + 2");
    ASSERT_TRUE(v.get());
    EXPECT_TRUE(v->IsInt());
    EXPECT_EQ(42, v->GetIntValue());
    EXPECT_EQ(42.0, v->GetDoubleValue());
    // This value does not fit in a signed 32-bit int, so it is reported as IsUInt and read through
    // GetUIntValue.
    v = Eval("4294967295");
    EXPECT_TRUE(v->IsUInt());
    EXPECT_EQ(4294967295u, v->GetUIntValue());
    EXPECT_TRUE(Eval("7")->IsDouble());  // CEF's number kinds overlap
    v = Eval("1.5");
    EXPECT_TRUE(v->IsDouble());
    EXPECT_FALSE(v->IsInt());
    EXPECT_EQ(1.5, v->GetDoubleValue());
    // GetIntValue of a non-integral number gives 0 here, not 1.5 truncated to 1.
    EXPECT_EQ(0, v->GetIntValue());
    EXPECT_EQ("\xE4\xB8\xAD x", EvalString("'\\u4e2d x'"));
    EXPECT_TRUE(Eval("null")->IsNull());
    EXPECT_TRUE(Eval("undefined")->IsUndefined());
    EXPECT_TRUE(Eval("1 < 2")->GetBoolValue());
    v = Eval("[1, 'a', {}]");
    EXPECT_TRUE(v->IsArray());
    // An array answers to both IsArray and IsObject.
    EXPECT_TRUE(v->IsObject());
    EXPECT_EQ(3, v->GetArrayLength());
    EXPECT_EQ("a", v->GetValue(1)->GetStringValue().ToString());
    // The parentheses make the source a function expression, so Eval returns the function itself
    // with its name.
    EXPECT_TRUE(Eval("(function named() {})")->IsFunction());
    EXPECT_EQ("named", Eval("(function named() {})")->GetFunctionName().ToString());
    EXPECT_TRUE(Eval("new Date(0)")->IsDate());
    EXPECT_FALSE(Eval("({})")->IsDate());
    // Values made in C++ reach script unchanged.
    CefRefPtr<CefV8Value> global = context->GetGlobal();
    global->SetValue("i", CefV8Value::CreateInt(-7), V8_PROPERTY_ATTRIBUTE_NONE);
    // 3000000000 is above the signed 32-bit range. The joined text checks that script sees it
    // unsigned, not wrapped to a negative number.
    global->SetValue("u", CefV8Value::CreateUInt(3000000000u), V8_PROPERTY_ATTRIBUTE_NONE);
    global->SetValue("d", CefV8Value::CreateDouble(0.25), V8_PROPERTY_ATTRIBUTE_NONE);
    global->SetValue("s", CefV8Value::CreateString(L"\u6587"), V8_PROPERTY_ATTRIBUTE_NONE);
    global->SetValue("n", CefV8Value::CreateNull(), V8_PROPERTY_ATTRIBUTE_NONE);
    global->SetValue("b", CefV8Value::CreateBool(true), V8_PROPERTY_ATTRIBUTE_NONE);
    // String(n) is needed because join turns null into an empty string, which would leave no
    // "null" in the result.
    EXPECT_EQ("-7 3000000000 0.25 \xE6\x96\x87 null true",
              EvalString("[i, u, d, s, String(n), b].join(' ')"));
}

TEST_F(V8Test, PropertyAttributesBindScript) {
    CefRefPtr<CefV8Value> global = context->GetGlobal();
    ASSERT_TRUE(global.get());
    CefRefPtr<FnHandler> h = new FnHandler([](const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList&,
                                              CefRefPtr<CefV8Value>& r, CefString&) {
        r = CefV8Value::CreateString("native");
        return true;
    });
    // READONLY on a function property keeps script from replacing it, as the next two checks show.
    ASSERT_TRUE(
        global->SetValue("ro", CefV8Value::CreateFunction("ro", h.get()), V8_PROPERTY_ATTRIBUTE_READONLY));
    ASSERT_TRUE(global->SetValue("plain", CefV8Value::CreateInt(1), V8_PROPERTY_ATTRIBUTE_NONE));
    // DONTENUM hides the property from Object.keys and from GetKeys, but HasValue still finds it.
    ASSERT_TRUE(global->SetValue("hidden", CefV8Value::CreateInt(2), V8_PROPERTY_ATTRIBUTE_DONTENUM));
    // DONTDELETE makes delete fail both from script and from DeleteValue. A later SetValue on this
    // name also fails.
    ASSERT_TRUE(global->SetValue("kept", CefV8Value::CreateInt(3), V8_PROPERTY_ATTRIBUTE_DONTDELETE));

    // Script can neither replace a READONLY function (silently in sloppy code, TypeError in strict code) ...
    EXPECT_EQ("function native", EvalString("ro = 5; typeof ro + ' ' + ro()"));
    // The strict-mode function turns the silent failed write into a TypeError whose name it
    // returns.
    EXPECT_EQ("TypeError",
              EvalString("(function(){'use strict'; try { ro = 1; } catch (e) { return e.name; }})()"));
    // ... but can a plain one.
    EXPECT_EQ(9, Eval("plain = 9; plain")->GetIntValue());
    // At the top level of Eval, this is the global object, so Object.keys lists its enumerable own
    // properties: the READONLY "ro" but not the DONTENUM "hidden".
    EXPECT_EQ("false true", EvalString("(Object.keys(this).indexOf('hidden') >= 0) + ' ' + "
                                       "(Object.keys(this).indexOf('ro') >= 0)"));
    // In sloppy script, delete on a DONTDELETE property returns false and leaves the value 3 in
    // place.
    EXPECT_EQ("false 3", EvalString("(delete kept) + ' ' + kept"));
    std::vector<CefString> keys;
    // GetKeys follows the same enumerability as Object.keys, which the has() checks below confirm.
    ASSERT_TRUE(global->GetKeys(keys));
    auto has = [&](const char* k) {
        for (auto& key : keys)
            if (key.ToString() == k) return true;
        return false;
    };
    EXPECT_TRUE(has("ro"));
    EXPECT_TRUE(has("plain"));
    EXPECT_FALSE(has("hidden"));
    EXPECT_TRUE(global->HasValue("hidden"));
    EXPECT_FALSE(global->DeleteValue("kept"));
    EXPECT_TRUE(global->DeleteValue("plain"));
    EXPECT_FALSE(global->HasValue("plain"));
    // C++ may redefine a READONLY property that is not DONTDELETE, as the bridge does for its objects.
    EXPECT_TRUE(global->SetValue("ro", CefV8Value::CreateInt(4), V8_PROPERTY_ATTRIBUTE_READONLY));
    EXPECT_EQ(4, Eval("ro")->GetIntValue());
    // Unlike "ro", a DONTDELETE property cannot be redefined from C++ either, so SetValue reports
    // false.
    EXPECT_FALSE(global->SetValue("kept", CefV8Value::CreateInt(5), V8_PROPERTY_ATTRIBUTE_NONE));
}

TEST_F(V8Test, BridgeStyleObjectsShareOneReadOnlyHolder) {
    // Two functions on "ext": the holder is made once, found again through GetKeys, and re-set READONLY.
    CefRefPtr<FnHandler> h = new FnHandler([](const CefString& name, CefRefPtr<CefV8Value>,
                                              const CefV8ValueList&, CefRefPtr<CefV8Value>& r, CefString&) {
        r = CefV8Value::CreateString(name);
        return true;
    });
    CefRefPtr<CefV8Value> global = context->GetGlobal();
    // On the first pass "ext" is not yet a key, so a new object is made. On the second pass
    // GetKeys finds it, and "b" is added to that same object.
    for (const char* fn : {"a", "b"}) {
        std::vector<CefString> keys;
        global->GetKeys(keys);
        bool found = false;
        for (auto& k : keys) found = found || k.ToString() == "ext";
        CefRefPtr<CefV8Value> target =
            found ? global->GetValue("ext") : CefV8Value::CreateObject(nullptr, nullptr);
        ASSERT_TRUE(
            target->SetValue(fn, CefV8Value::CreateFunction(fn, h.get()), V8_PROPERTY_ATTRIBUTE_READONLY));
        // Setting "ext" READONLY again works on the second pass because it is not DONTDELETE,
        // which matches the redefinition rule shown in the previous test.
        ASSERT_TRUE(global->SetValue("ext", target, V8_PROPERTY_ATTRIBUTE_READONLY));
    }
    // Both assignments are dropped silently because "ext" and its members are READONLY. The
    // handler echoes the name each function was created with, so "a b" shows that one holder
    // carries both functions.
    EXPECT_EQ("a b", EvalString("ext = null; ext.a = null; ext.a() + ' ' + ext.b()"));
}

TEST_F(V8Test, HandlerGetsArgumentsAndThisAndItsResultOrExceptionReachesScript) {
    std::vector<std::string> seen;
    CefRefPtr<CefV8Context> insideContext;
    CefRefPtr<FnHandler> h =
        new FnHandler([&](const CefString& name, CefRefPtr<CefV8Value> self, const CefV8ValueList& args,
                          CefRefPtr<CefV8Value>& r, CefString& ex) {
            // The context current during a native call is captured, so the test can confirm it is
            // the one that ran the script.
            insideContext = CefV8Context::GetCurrentContext();
            seen.push_back(name.ToString() + ":" + std::to_string(args.size()));
            // The first argument picks the behaviour, and no arguments means the empty mode.
            std::string mode = args.empty() ? "" : args[0]->GetStringValue().ToString();
            if (mode == "throw") {
                // Setting exception text while returning true makes script see an Error with that
                // message thrown from the call.
                ex = "boom";
                return true;
            }
            if (mode == "unhandled") {
                r = CefV8Value::CreateInt(1);  // ignored: not handled
                return false;
            }
            if (mode == "this") {
                r = self->GetValue("tag");
                return true;
            }
            if (mode == "obj") {
                // "obj" mode reads x from the second argument and doubles it, so { x: 21 } gives
                // 42.
                r = CefV8Value::CreateInt(args[1]->GetValue("x")->GetIntValue() * 2);
                return true;
            }
            r = CefV8Value::CreateString(mode + "!");
            return true;
        });
    context->GetGlobal()->SetValue("f", CefV8Value::CreateFunction("f", h.get()), V8_PROPERTY_ATTRIBUTE_NONE);
    // Three arguments are passed and the extras are ignored, so the result is "hi!" and the record
    // is "f:3".
    EXPECT_EQ("hi!", EvalString("f('hi', 2, {})"));
    EXPECT_EQ("f:3", seen.back());
    EXPECT_TRUE(insideContext.get() && insideContext->IsSame(context.get()));
    EXPECT_EQ("Error: boom", EvalString("try { f('throw'); 'no' } catch (e) { e.name + ': ' + e.message }"));
    EXPECT_EQ("undefined", EvalString("typeof f('unhandled')"));
    // Calling f as a method binds self to the literal object, whose "tag" property is returned.
    EXPECT_EQ("t", EvalString("({ tag: 't', f: f }).f('this')"));
    EXPECT_EQ(42, Eval("f('obj', { x: 21 })")->GetIntValue());
    // An uncaught handler exception fails Eval with CEF's message and the script's position.
    EXPECT_FALSE(Eval("\n\nf('throw');").get());
    ASSERT_TRUE(lastException.get());
    EXPECT_EQ("Uncaught Error: boom", lastException->GetMessage().ToString());
    EXPECT_EQ(3, lastException->GetLineNumber());
    EXPECT_EQ("f('throw');", lastException->GetSourceLine().ToString());
    EXPECT_EQ("test.js", lastException->GetScriptResourceName().ToString());
    // GetFunctionHandler gives back the same handler object that CreateFunction received.
    EXPECT_EQ(h.get(), context->GetGlobal()->GetValue("f")->GetFunctionHandler().get());
}

TEST_F(V8Test, ExecuteFunctionReportsOrRethrowsExceptions) {
    CefRefPtr<CefV8Value> add =
        Eval("(function (a, b) { if (a < 0) throw new RangeError('neg'); return a + b; })");
    ASSERT_TRUE(add.get() && add->IsFunction());
    // A null object is passed as the receiver. The two ints add to 5, and no exception is
    // recorded.
    CefRefPtr<CefV8Value> r =
        add->ExecuteFunction(nullptr, {CefV8Value::CreateInt(2), CefV8Value::CreateInt(3)});
    ASSERT_TRUE(r.get());
    EXPECT_EQ(5, r->GetIntValue());
    EXPECT_FALSE(add->HasException());
    // A negative first argument throws a RangeError. ExecuteFunction returns null and stores the
    // exception on the function value until ClearException.
    r = add->ExecuteFunction(nullptr, {CefV8Value::CreateInt(-1), CefV8Value::CreateInt(3)});
    EXPECT_FALSE(r.get());
    ASSERT_TRUE(add->HasException());
    EXPECT_EQ("Uncaught RangeError: neg", add->GetException()->GetMessage().ToString());
    add->ClearException();
    EXPECT_FALSE(add->HasException());

    // With rethrow set, a handler that calls a throwing function hands the exception to its caller's script.
    add->SetRethrowExceptions(true);
    CefRefPtr<FnHandler> h = new FnHandler([&](const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList&,
                                               CefRefPtr<CefV8Value>& rv, CefString&) {
        // rv ends up null when add throws. The pending exception, not rv, is what callAdd's caller
        // sees, so its catch gets the RangeError.
        rv = add->ExecuteFunction(nullptr, {CefV8Value::CreateInt(-5), CefV8Value::CreateInt(0)});
        return true;
    });
    context->GetGlobal()->SetValue("callAdd", CefV8Value::CreateFunction("callAdd", h.get()),
                                   V8_PROPERTY_ATTRIBUTE_NONE);
    EXPECT_EQ("RangeError", EvalString("try { callAdd(); 'none' } catch (e) { e.name }"));
    EXPECT_EQ("after", EvalString("'after'"));  // nothing left pending
}

TEST_F(V8Test, ValuesOfAReleasedContextAreInvalidNotDangling) {
    CefRefPtr<CefV8Value> obj = Eval("({ a: 1 })");
    CefRefPtr<CefV8Value> fn = Eval("(function () { return 1; })");
    CefRefPtr<CefV8Value> prim = Eval("'text'");
    CefRefPtr<FnHandler> h = new FnHandler([](const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList&,
                                              CefRefPtr<CefV8Value>&, CefString&) { return true; });
    // The native function is created while the context is still alive. It is dropped only after
    // the release, at the end of the test.
    CefRefPtr<CefV8Value> native = CefV8Value::CreateFunction("n", h.get());
    ASSERT_TRUE(obj->IsValid());
    // Exit comes before ReleaseContext, the same order TearDown uses.
    context->Exit();
    context->ReleaseContext();
    EXPECT_FALSE(context->IsValid());
    EXPECT_FALSE(context->GetGlobal().get());
    // Object and function values tied to the released context report invalid, and each operation
    // on them fails with null or false rather than touching freed script state.
    EXPECT_FALSE(obj->IsValid());
    EXPECT_FALSE(obj->GetValue("a").get());
    EXPECT_FALSE(obj->SetValue("b", CefV8Value::CreateInt(1), V8_PROPERTY_ATTRIBUTE_NONE));
    EXPECT_FALSE(fn->ExecuteFunction(nullptr, {}).get());
    EXPECT_TRUE(prim->IsValid());  // primitives hold their value
    EXPECT_EQ("text", prim->GetStringValue().ToString());
    CefRefPtr<CefV8Value> r;
    CefRefPtr<CefV8Exception> e;
    // Eval on a released context fails outright.
    EXPECT_FALSE(context->Eval("1", "", 1, r, e));
    // After the Exit above, no context is current.
    EXPECT_FALSE(CefV8Context::GetCurrentContext().get());
    EXPECT_FALSE(CefV8Value::CreateObject(nullptr, nullptr).get());  // objects need a context
    // With context cleared, TearDown's null check skips the Exit and ReleaseContext calls that
    // already ran.
    context = nullptr;
    native = nullptr;
    obj = nullptr;
    fn = nullptr;
}

TEST_F(V8Test, ContextsHaveOwnGlobalsAndShareValues) {
    // The second context is created but not entered, and it has its own global object.
    CefRefPtr<CefV8ContextImpl> other = CefV8ContextImpl::Create(nullptr, nullptr);
    ASSERT_TRUE(other.get());
    Eval("var mine = 'first'; var shared = { n: 1 };");
    CefRefPtr<CefV8Value> r;
    CefRefPtr<CefV8Exception> e;
    // The first context's var is not visible in the other context's global, so typeof gives
    // "undefined".
    ASSERT_TRUE(other->Eval("typeof mine", "", 1, r, e));
    EXPECT_EQ("undefined", r->GetStringValue().ToString());
    // A value of one context set into another is the same object there.
    ASSERT_TRUE(other->GetGlobal()->SetValue("peer", context->GetGlobal(), V8_PROPERTY_ATTRIBUTE_NONE));
    // The write goes through "peer" into the first context's object, so that context then reads
    // shared.n as 5.
    ASSERT_TRUE(other->Eval("peer.shared.n = 5; peer.mine", "", 1, r, e));
    EXPECT_EQ("first", r->GetStringValue().ToString());
    EXPECT_EQ(5, Eval("shared.n")->GetIntValue());
    EXPECT_FALSE(other->IsSame(context.get()));
    // Two separate GetGlobal results compare as the same underlying object through IsSame.
    EXPECT_TRUE(context->GetGlobal()->IsSame(context->GetGlobal()));
    // Enter/Exit nest; Exit of a context that is not the last entered fails.
    EXPECT_TRUE(other->Enter());
    EXPECT_TRUE(CefV8Context::GetEnteredContext()->IsSame(other.get()));
    // "other" is the most recently entered context, so exiting "context" out of turn fails and
    // changes nothing.
    EXPECT_FALSE(context->Exit());
    EXPECT_TRUE(other->Exit());
    // After "other" exits, the fixture's context is current again.
    EXPECT_TRUE(CefV8Context::GetCurrentContext()->IsSame(context.get()));
    // The handler of a function goes with its context, while the heap lives on for the other context.
    CefRefPtr<FnHandler> h = new FnHandler([](const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList&,
                                              CefRefPtr<CefV8Value>&, CefString&) { return true; });
    // "other" is entered so that CreateFunction binds the new function to it rather than to the
    // fixture's context.
    ASSERT_TRUE(other->Enter());
    other->GetGlobal()->SetValue("f", CefV8Value::CreateFunction("f", h.get()), V8_PROPERTY_ATTRIBUTE_NONE);
    EXPECT_TRUE(other->Exit());
    // While the function exists in "other", that context holds a reference to h besides the local
    // pointer. Releasing "other" drops it.
    EXPECT_FALSE(h->HasOneRef());
    other->ReleaseContext();
    EXPECT_TRUE(h->HasOneRef());
}

class Store : public CefV8Accessor, public CefV8Interceptor {
public:
    // Named lookups: "bad" raises an exception, "magic" is always 99, "level" reads the field, and
    // any other name returns false so the engine does its normal lookup.
    bool Get(const CefString& name, const CefRefPtr<CefV8Value>, CefRefPtr<CefV8Value>& retval,
             CefString& exception) override {
        if (name.ToString() == "bad") {
            exception = "no bad";
            return true;
        }
        if (name.ToString() != "level" && name.ToString() != "magic") return false;
        retval = CefV8Value::CreateInt(name.ToString() == "magic" ? 99 : level);
        return true;
    }
    bool Set(const CefString& name, const CefRefPtr<CefV8Value>, const CefRefPtr<CefV8Value> value,
             CefString&) override {
        // Only "level" is taken. Returning false for any other name lets the engine store the
        // value normally, which is how icp.own keeps "own".
        if (name.ToString() != "level") return false;
        level = value->GetIntValue();
        return true;
    }
    // Every index is answered with index × 10, so icp[3] reads 30.
    bool Get(int index, const CefRefPtr<CefV8Value>, CefRefPtr<CefV8Value>& retval, CefString&) override {
        retval = CefV8Value::CreateInt(index * 10);
        return true;
    }
    // The index is recorded and true is returned, so the assigned value itself is not stored.
    bool Set(int index, const CefRefPtr<CefV8Value>, const CefRefPtr<CefV8Value>, CefString&) override {
        lastIndexSet = index;
        return true;
    }
    // Starts at 1, which is the first value acc.level reads.
    int level = 1;
    int lastIndexSet = -1;
    IMPLEMENT_REFCOUNTING(Store);
};

TEST_F(V8Test, AccessorsAndInterceptorsServeProperties) {
    CefRefPtr<Store> store = new Store;
    CefRefPtr<CefV8Value> withAccessor = CefV8Value::CreateObject(store.get(), nullptr);
    // Passing access control instead of a value ties "level" to the object's accessor. The same
    // call on an object without an accessor fails, as checked below.
    ASSERT_TRUE(withAccessor->SetValue("level", V8_ACCESS_CONTROL_DEFAULT, V8_PROPERTY_ATTRIBUTE_NONE));
    context->GetGlobal()->SetValue("acc", withAccessor, V8_PROPERTY_ATTRIBUTE_NONE);
    EXPECT_EQ(1, Eval("acc.level")->GetIntValue());
    // The write goes through Store::Set, which stores 7 in store->level. The read then comes back
    // through Store::Get.
    EXPECT_EQ(7, Eval("acc.level = 7; acc.level")->GetIntValue());
    EXPECT_EQ(7, store->level);
    EXPECT_FALSE(CefV8Value::CreateObject(nullptr, nullptr)
                     ->SetValue("x", V8_ACCESS_CONTROL_DEFAULT, V8_PROPERTY_ATTRIBUTE_NONE));

    CefRefPtr<CefV8Value> intercepted = CefV8Value::CreateObject(nullptr, store.get());
    context->GetGlobal()->SetValue("icp", intercepted, V8_PROPERTY_ATTRIBUTE_NONE);
    // Traced through Store: icp.own is passed on and stored, icp[4] only records 4, icp.magic
    // gives 99, icp[3] gives 30, and icp.own falls through to the stored "own".
    EXPECT_EQ("99 30 own",
              EvalString("icp.own = 'own'; icp[4] = 1; icp.magic + ' ' + icp[3] + ' ' + icp.own"));
    EXPECT_EQ(4, store->lastIndexSet);
    // Exception text set by the interceptor reaches script as the message of a thrown error.
    EXPECT_EQ("no bad", EvalString("try { icp.bad } catch (e) { e.message }"));
}

// Dates and the context's task runner, as CEF programs use them.
TEST_F(V8Test, DatesCrossBetweenScriptAndHostToTheMillisecond) {
    CefTime when;
    when.year = 2017;
    // CefTime months count from 1, so this month appears unchanged in the ISO text. Script's
    // Date.UTC counts months from 0, so its 1 comes back as 2 below.
    when.month = 11;
    when.day_of_month = 30;
    when.hour = 23;
    when.minute = 59;
    when.second = 58;
    when.millisecond = 987;
    CefRefPtr<CefV8Value> date = CefV8Value::CreateDate(when);
    ASSERT_TRUE(date.get());
    EXPECT_TRUE(date->IsDate());
    EXPECT_TRUE(date->IsObject());
    ASSERT_TRUE(context->GetGlobal()->SetValue("hostDate", date, V8_PROPERTY_ATTRIBUTE_NONE));
    CefRefPtr<CefV8Value> iso = Eval("hostDate.toISOString()");
    ASSERT_TRUE(iso.get());
    // The ISO text is in UTC and carries the same fields, so the CefTime is read as UTC, with
    // milliseconds kept.
    EXPECT_EQ("2017-11-30T23:59:58.987Z", iso->GetStringValue().ToString());

    CefRefPtr<CefV8Value> fromScript = Eval("new Date(Date.UTC(2000, 1, 29, 12, 30, 15, 250))");
    ASSERT_TRUE(fromScript.get());
    ASSERT_TRUE(fromScript->IsDate());
    // Converting back also fills day_of_week, which the script never supplied.
    CefTime back = fromScript->GetDateValue();
    EXPECT_EQ(2000, back.year);
    EXPECT_EQ(2, back.month);
    EXPECT_EQ(29, back.day_of_month);
    EXPECT_EQ(2, back.day_of_week);  // a Tuesday
    EXPECT_EQ(12, back.hour);
    EXPECT_EQ(30, back.minute);
    EXPECT_EQ(15, back.second);
    EXPECT_EQ(250, back.millisecond);

    // Round trip through the host.
    CefTime again = date->GetDateValue();
    EXPECT_EQ(when.year, again.year);
    EXPECT_EQ(when.millisecond, again.millisecond);
    EXPECT_EQ(when.second, again.second);
}

TEST_F(V8Test, OtherValuesAndInvalidDatesGiveAZeroTime) {
    // Only real, valid Date values convert. A number, an object that merely has getTime, an
    // invalid Date and a date-like string all give a zeroed CefTime.
    for (const char* code : {"12345", "({getTime: function() { return 5; }})", "new Date(NaN)", "'2017-01-01'"}) {
        CefRefPtr<CefV8Value> v = Eval(code);
        ASSERT_TRUE(v.get()) << code;
        CefTime t = v->GetDateValue();
        EXPECT_EQ(0, t.year) << code;
        EXPECT_EQ(0, t.month) << code;
        EXPECT_EQ(0, t.millisecond) << code;
    }
}

}  // namespace

namespace {

TEST_F(V8Test, StackTraceListsScriptFramesInnermostFirst) {
    CefRefPtr<CefV8StackTrace> trace;
    CefRefPtr<FnHandler> h = new FnHandler([&](const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList&,
                                               CefRefPtr<CefV8Value>&, CefString&) {
        // Up to 10 frames are captured from inside the native call, while script is still on the
        // stack.
        trace = CefV8StackTrace::GetCurrent(10);
        return true;
    });
    context->GetGlobal()->SetValue("capture", CefV8Value::CreateFunction("capture", h.get()),
                                   V8_PROPERTY_ATTRIBUTE_NONE);
    ASSERT_TRUE(Eval("function inner() {\n  capture();\n}\nfunction outer() { inner(); }\nouter();").get());
    ASSERT_TRUE(trace.get());
    // Three frames are listed: inner, outer and the top-level script. The native capture function
    // adds none.
    ASSERT_EQ(3, trace->GetFrameCount());
    EXPECT_EQ("inner", trace->GetFrame(0)->GetFunctionName().ToString());
    EXPECT_EQ(2, trace->GetFrame(0)->GetLineNumber());
    EXPECT_EQ("outer", trace->GetFrame(1)->GetFunctionName().ToString());
    EXPECT_EQ(4, trace->GetFrame(1)->GetLineNumber());
    // The outermost frame is the anonymous top-level script, so only its resource name is checked.
    EXPECT_EQ("test.js", trace->GetFrame(2)->GetScriptName().ToString());
    EXPECT_EQ(0, CefV8StackTrace::GetCurrent(10)->GetFrameCount());  // no script running
}

}  // namespace

namespace {

TEST(V8Heap, ScriptThatExhaustsItsHeapGetsAnErrorAndTheContextLivesOn) {
    // 64 << 20 is 64 MiB. The limit is set before Create and raised again right after, and the
    // test expects this context to keep the smaller one.
    V8Engine::SetHeapLimit(static_cast<size_t>(64) << 20);
    CefRefPtr<CefV8ContextImpl> context = CefV8ContextImpl::Create(nullptr, nullptr);
    V8Engine::SetHeapLimit(static_cast<size_t>(512) << 20);
    ASSERT_TRUE(context.get());
    CefRefPtr<CefV8Value> r;
    CefRefPtr<CefV8Exception> e;
    // Doubling the string grows it exponentially until allocation fails. Eval then returns false
    // with an error instead of ending the process.
    EXPECT_FALSE(context->Eval("var s = 'x'; while (true) s = s + s;", "", 1, r, e));
    ASSERT_TRUE(e.get());
    EXPECT_EQ("Uncaught Error: alloc failed", e->GetMessage().ToString());
    // Setting s to null lets the huge string go, so the same context can run script again.
    ASSERT_TRUE(context->Eval("s = null; 'alive'", "", 1, r, e));
    EXPECT_EQ("alive", r->GetStringValue().ToString());
    context->ReleaseContext();
}

}  // namespace
