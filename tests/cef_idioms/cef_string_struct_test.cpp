#include <gtest/gtest.h>

#include <string>

#include "include/cef_client.h"
#include "include/cef_cookie.h"

namespace {

TEST(CefStringStruct, PointerConstructorWritesAndReadsTheStructuresOwnString) {
    CefSettings settings;
    EXPECT_EQ(sizeof(cef_settings_t), settings.size);
    EXPECT_EQ(nullptr, settings.cache_path.str);
    std::wstring path = L"C:\\data\\user data";
    CefString(&settings.cache_path) = path;
    ASSERT_NE(nullptr, settings.cache_path.str);
    EXPECT_EQ(path, std::wstring(settings.cache_path.str, settings.cache_path.length));
    EXPECT_EQ(path, CefString(&settings.cache_path).ToWString());

    CefCookie cookie;
    CefString(&cookie.name).FromASCII("session");
    CefString(&cookie.domain).FromString(std::string(".h\xC3\xA9.com"));
    EXPECT_EQ(7u, cookie.name.length);
    EXPECT_EQ(L"session", CefString(&cookie.name).ToWString());
    EXPECT_EQ(L".h\u00e9.com", CefString(&cookie.domain).ToWString());
    // A referring string neither owns nor frees the member: it outlives it.
    {
        CefString ref(&cookie.name);
        EXPECT_FALSE(ref.IsOwner());
        EXPECT_EQ(cookie.name.str, ref.c_str());
    }
    EXPECT_EQ(L"session", CefString(&cookie.name).ToWString());
    // Not ASCII: refused, and the member is left as it was.
    EXPECT_FALSE(CefString(&cookie.name).FromASCII("caf\xC3\xA9"));
    EXPECT_EQ(L"session", CefString(&cookie.name).ToWString());
}

TEST(CefStringStruct, StructureCopiesOwnTheirStrings) {
    CefCookie a;
    CefString(&a.name) = "n";
    CefString(&a.value) = "first";
    a.secure = 1;
    CefCookie b(a);
    CefCookie c;
    c = a;
    CefString(&a.value) = "second";
    EXPECT_EQ("first", CefString(&b.value).ToString());
    EXPECT_EQ("first", CefString(&c.value).ToString());
    EXPECT_NE(a.value.str, b.value.str);
    EXPECT_EQ(1, b.secure);
    c = c;  // self-assignment keeps the text
    EXPECT_EQ("first", CefString(&c.value).ToString());

    // From the plain C structure, as a callback hands it over.
    const cef_cookie_t& raw = a;
    CefCookie d(raw);
    EXPECT_EQ("second", CefString(&d.value).ToString());

    CefWindowInfo info;
    info.SetAsPopup(nullptr, "popup title");
    CefWindowInfo copy(info);
    EXPECT_EQ(L"popup title", CefString(&copy.window_name).ToWString());
    EXPECT_NE(info.window_name.str, copy.window_name.str);
    EXPECT_EQ(static_cast<DWORD>(WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_VISIBLE), copy.style);

    CefBrowserSettings browserSettings;
    CefString(&browserSettings.default_encoding) = "GBK";
    CefBrowserSettings browserCopy = browserSettings;
    browserSettings.Reset();
    EXPECT_EQ(nullptr, browserSettings.default_encoding.str);
    EXPECT_EQ("GBK", CefString(&browserCopy.default_encoding).ToString());
}

TEST(CefStringStruct, EmptyStringsHaveNoTextAndCompareAsEqual) {
    CefString none;
    CefString empty(L"");
    EXPECT_EQ(nullptr, none.c_str());
    EXPECT_EQ(nullptr, empty.c_str());
    EXPECT_TRUE(none == empty);
    EXPECT_TRUE(CefString("a") < CefString("b"));
    EXPECT_TRUE(CefString(L"\xD83D\xDE00") == CefString("\xF0\x9F\x98\x80"));  // one character, two units
    EXPECT_EQ(2u, CefString("\xF0\x9F\x98\x80").length());

    // A user-free string passes the text on without a copy.
    cef_string_userfree_t userfree = cef_string_userfree_alloc();
    cef_string_from_ascii("moved", 5, userfree);
    const char16* text = userfree->str;
    CefString taken;
    taken.AttachToUserFree(userfree);
    EXPECT_EQ(text, taken.c_str());
    EXPECT_EQ(L"moved", taken.ToWString());

    // A non-copying string refers to the caller's characters.
    const wchar_t chars[] = L"borrowed";
    CefString borrowed(chars, 8, false);
    EXPECT_EQ(chars, borrowed.c_str());
}

// A handler getter that answers NULL, as CEF programs write them.
class NullClient : public CefClient {
public:
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return NULL; }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return nullptr; }
    IMPLEMENT_REFCOUNTING(NullClient);
};

TEST(CefRefPtrIdioms, NullAndNullptrConvertWithoutAmbiguity) {
    CefRefPtr<CefClient> client = new NullClient;
    EXPECT_TRUE(client->HasOneRef());
    EXPECT_EQ(nullptr, client->GetLifeSpanHandler().get());
    EXPECT_EQ(nullptr, client->GetLoadHandler().get());
    CefRefPtr<CefClient> other = NULL;
    EXPECT_FALSE(other.get());
    other = client;
    EXPECT_FALSE(client->HasOneRef());
    other = NULL;
    EXPECT_TRUE(client->HasOneRef());
    // Moving copies, as CEF's pointer has no move: the source keeps its object.
    CefRefPtr<CefClient> moved(std::move(client));
    EXPECT_TRUE(client.get());
    EXPECT_FALSE(moved->HasOneRef());
}

}  // namespace
