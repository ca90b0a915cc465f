// Command lines with Chromium's switch rules, and the value containers' semantics.
#include <gtest/gtest.h>

#include "include/cef_command_line.h"
#include "include/cef_values.h"

TEST(CefCommandLine, ParsesChromiumSwitches) {
    CefRefPtr<CefCommandLine> cl = CefCommandLine::CreateCommandLine();
    cl->InitFromString(L"\"C:\\Program Files\\a.exe\" --Type=renderer -single /Flag=x arg1 --proxy-server=\"h:1 2\""
                       L" -- --not-a-switch");
    struct Case {
        const wchar_t* name;
        bool has;
        const wchar_t* value;
    } cases[] = {{L"type", true, L"renderer"},  {L"TYPE", true, L"renderer"}, {L"single", true, L""},
                 {L"flag", true, L"x"},         {L"proxy-server", true, L"h:1 2"}, {L"not-a-switch", false, L""},
                 {L"missing", false, L""}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.has, cl->HasSwitch(c.name)) << c.name;
        EXPECT_EQ(std::wstring(c.value), cl->GetSwitchValue(c.name).ToWString()) << c.name;
    }
    EXPECT_EQ(L"C:\\Program Files\\a.exe", cl->GetProgram().ToWString());
    CefCommandLine::ArgumentList args;
    cl->GetArguments(args);
    ASSERT_EQ(2u, args.size());
    EXPECT_EQ(L"arg1", args[0].ToWString());
    EXPECT_EQ(L"--not-a-switch", args[1].ToWString());

    // The string form reads back to the same switches and arguments.
    cl->AppendSwitchWithValue(L"Path", L"C:\\dir with space\\");
    CefRefPtr<CefCommandLine> again = CefCommandLine::CreateCommandLine();
    again->InitFromString(cl->GetCommandLineString());
    CefCommandLine::SwitchMap a, b;
    cl->GetSwitches(a);
    again->GetSwitches(b);
    EXPECT_EQ(a, b);
    EXPECT_EQ(L"C:\\dir with space\\", again->GetSwitchValue(L"path").ToWString());
    CefCommandLine::ArgumentList args2;
    again->GetArguments(args2);
    EXPECT_EQ(args, args2);
}

TEST(CefValues, ContainersShareChildrenAndCopySetValues) {
    CefRefPtr<CefDictionaryValue> proxy = CefDictionaryValue::Create();
    proxy->SetString(L"mode", L"fixed_servers");
    CefRefPtr<CefValue> v = CefValue::Create();
    ASSERT_TRUE(v->SetDictionary(proxy));
    // Setting stores a copy; a later change of the original does not reach the value.
    proxy->SetString(L"mode", L"direct");
    EXPECT_EQ(L"fixed_servers", v->GetDictionary()->GetString(L"mode").ToWString());
    // A container got from a value is a reference into it.
    v->GetDictionary()->SetString(L"mode", L"system");
    EXPECT_EQ(L"system", v->GetDictionary()->GetString(L"mode").ToWString());
    // A copy is independent.
    CefRefPtr<CefValue> c = v->Copy();
    c->GetDictionary()->SetString(L"server", L"h:1");
    EXPECT_FALSE(v->GetDictionary()->HasKey(L"server"));
    EXPECT_FALSE(v->IsEqual(c));

    CefRefPtr<CefListValue> list = CefListValue::Create();
    list->SetInt(3, 9);  // grows with nulls
    EXPECT_EQ(4u, list->GetSize());
    EXPECT_EQ(VTYPE_NULL, list->GetType(0));
    EXPECT_EQ(VTYPE_INVALID, list->GetType(9));
    EXPECT_EQ(L"", list->GetString(9).ToWString());
    // A tree cannot contain itself: setting a list into itself stores a copy.
    EXPECT_TRUE(list->SetList(0, list));
    EXPECT_EQ(4u, list->GetList(0)->GetSize());

    CefRefPtr<CefDictionaryValue> withEmpty = CefDictionaryValue::Create();
    withEmpty->SetDictionary(L"empty", CefDictionaryValue::Create());
    withEmpty->SetInt(L"n", 1);
    EXPECT_EQ(1u, withEmpty->Copy(true)->GetSize());
    EXPECT_EQ(2u, withEmpty->Copy(false)->GetSize());
}
