/*
 * Checks how dates convert between V8 script values and CefTime, and which thread a script
 * context's task runner belongs to. Each test uses a context made directly with
 * CefV8ContextImpl::Create. The fixture enters that context in SetUp and exits and releases it in
 * TearDown. Eval returns null on any script failure, so tests assert the value before using it.
 */
#include <gtest/gtest.h>

#include <string>

#include "include/cef_task.h"
#include "include/cef_v8.h"
#include "script/v8_context_impl.h"

namespace {

class V8DateTest : public testing::Test {
protected:
    void SetUp() override {
        context = CefV8ContextImpl::Create(nullptr, nullptr);
        ASSERT_TRUE(context.get());
        ASSERT_TRUE(context->Enter());
    }
    void TearDown() override {
        // context is null when Create failed in SetUp, and then there is nothing to exit.
        if (context.get()) {
            context->Exit();
            context->ReleaseContext();
        }
    }
    CefRefPtr<CefV8Value> Eval(const std::string& code) {
        CefRefPtr<CefV8Value> retval;
        CefRefPtr<CefV8Exception> exception;
        // The exception is discarded; any failure yields a null value.
        return context->Eval(code, "date.js", 1, retval, exception) ? retval : nullptr;
    }

    CefRefPtr<CefV8ContextImpl> context;
};

TEST_F(V8DateTest, DatesCrossBetweenScriptAndHostToTheMillisecond) {
    CefTime when;
    when.year = 2017;
    // CefTime months are 1-based: 11 is November, as the expected ISO string below shows.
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
    // The trailing Z shows that CreateDate treated the CefTime fields as UTC.
    EXPECT_EQ("2017-11-30T23:59:58.987Z", iso->GetStringValue().ToString());

    // Date.UTC months are 0-based, so 1 is February and back.month comes out as 2; 2000 is a leap
    // year, so the 29th exists.
    CefRefPtr<CefV8Value> fromScript = Eval("new Date(Date.UTC(2000, 1, 29, 12, 30, 15, 250))");
    ASSERT_TRUE(fromScript.get());
    ASSERT_TRUE(fromScript->IsDate());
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

TEST_F(V8DateTest, OtherValuesAndInvalidDatesGiveAZeroTime) {
    // A number, an object that merely has getTime, an invalid Date, and a date-like string: none
    // of them is a valid Date object.
    for (const char* code : {"12345", "({getTime: function() { return 5; }})", "new Date(NaN)", "'2017-01-01'"}) {
        CefRefPtr<CefV8Value> v = Eval(code);
        ASSERT_TRUE(v.get()) << code;
        CefTime t = v->GetDateValue();
        EXPECT_EQ(0, t.year) << code;
        EXPECT_EQ(0, t.month) << code;
        EXPECT_EQ(0, t.millisecond) << code;
    }
}

TEST_F(V8DateTest, ContextTaskRunnerIsTheRendererThreads) {
    CefRefPtr<CefTaskRunner> runner = context->GetTaskRunner();
    ASSERT_TRUE(runner.get());
    EXPECT_TRUE(runner->BelongsToThread(TID_RENDERER));
    EXPECT_FALSE(runner->BelongsToThread(TID_UI));
    EXPECT_TRUE(runner->IsSame(CefTaskRunner::GetForThread(TID_RENDERER)));
    EXPECT_FALSE(runner->IsSame(CefTaskRunner::GetForThread(TID_FILE)));
}

}  // namespace
