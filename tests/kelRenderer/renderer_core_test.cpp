// The browser-core functions only the renderer executable's build carries: the domain cookie filters and the
// small members and plain functions, on real core objects (no engine started).
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "client_app_renderer.h"
#include "cef_web_browser_object.h"
#include "cookie_filters.h"
#include "host_log.h"
#include "renderer_core_api.h"

namespace {

CefCookie CookieOf(const wchar_t* domain) {
    CefCookie c;
    CefString(&c.name).FromASCII("n");
    CefString(&c.value).FromASCII("v");
    if (domain) CefString(&c.domain) = domain;
    return c;
}

// The verdict of a visitor on one cookie: 1 delete, 0 keep; -1 when the visitor stopped the walk.
int Verdict(CefRefPtr<CefCookieVisitor> visitor, const wchar_t* domain) {
    bool deleteCookie = !domain;  // a value the visitor must overwrite either way
    bool more = visitor->Visit(CookieOf(domain), 0, 1, deleteCookie);
    return more ? (deleteCookie ? 1 : 0) : -1;
}

}  // namespace

TEST(CookieFilters, KeptTextAndCustomerWordDecideEachCookie) {
    struct Row {
        const wchar_t* keep;  // null: the customer-only visitor
        const wchar_t* domain;
        int deleted;
    } rows[] = {
        {L"game", L"game.test", 0},            // kept text at the start
        {L"game", L".my.game.test", 0},        // in the middle
        {L"game", L"play.game", 0},            // at the end
        {L"game", L"other.test", 1},           // neither
        {L"game", L"www.velorange.com", 0},    // the customer's
        {L"game", L"velorangex.com", 0},
        {L"game", L"velorang.com", 1},         // eight letters are not the word
        {L"game", L"VELORANGE.com", 1},        // case matters for the word
        {L"Game", L"game.test", 1},            // and for the kept text
        {L"game", nullptr, 1},                 // no domain
        {L"game", L"", 1},
        {L"", L"other.test", 0},               // an empty kept text keeps everything
        {L"", nullptr, 0},
        {nullptr, L"www.velorange.com", 1},    // customer only: exactly the customer's go
        {nullptr, L".velorange", 1},
        {nullptr, L"game.test", 0},
        {nullptr, L"velorang.com", 0},
        {nullptr, nullptr, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(CefString(row.keep ? row.keep : L"<customer only>").ToString() + " / " +
                     CefString(row.domain ? row.domain : L"<none>").ToString());
        CefRefPtr<CefCookieVisitor> visitor;
        if (row.keep)
            visitor = new CefCookieVisitorImp(row.keep);
        else
            visitor = new CefCookieVisitorVelorangeImp();
        EXPECT_EQ(row.deleted, Verdict(visitor, row.domain));
    }
    EXPECT_EQ(FindCustomerWord(L"a.velorange.velorange"), 2u);
    EXPECT_EQ(FindCustomerWord(L"velorang"), std::wstring::npos);
}

TEST(RendererCoreApi, ScrambleStringApiTakesANullText) {
    wchar_t out[16];
    wmemset(out, L'#', 16);
    EXPECT_EQ(1, ScrambleStringApi(nullptr, out));
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], L'#');
    EXPECT_EQ(1, ScrambleStringApi(L"ab", out));
    EXPECT_EQ(wcslen(out), 8u);
    EXPECT_EQ(out[6], L'=');
}

TEST(RendererCoreApi, AddUniqueNameKeepsFirstOccurrencesByteForByte) {
    CefRefPtr<ClientAppRenderer> app = new ClientAppRenderer();
    for (const wchar_t* name : {L"alpha", L"beta", L"alpha", L"Alpha", L"\u4e2d\u6587", L"\u4e2d\u6587", L""})
        app->AddUniqueName(name);
    EXPECT_EQ(app->GetUniqueNames(),
              (std::vector<std::string>{"alpha", "beta", "Alpha", "\xe4\xb8\xad\xe6\x96\x87", ""}));
}

TEST(RendererCoreApi, StoreReferenceKeepsAWritableCopyAndIgnoresNull) {
    CefRefPtr<ClientAppRenderer> app = new ClientAppRenderer();
    app->StoreReference(nullptr);  // nothing held yet, nothing to do
    EXPECT_FALSE(app->GetStoredReference());

    CefRefPtr<CefDictionaryValue> first = CefDictionaryValue::Create();
    first->SetString("k", "one");
    first->SetDictionary("empty", CefDictionaryValue::Create());
    app->StoreReference(first);
    CefRefPtr<CefDictionaryValue> kept = app->GetStoredReference();
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->IsSame(first));  // a copy
    EXPECT_TRUE(kept->IsReadOnly() == false);
    EXPECT_EQ(kept->GetString("k").ToString(), "one");
    EXPECT_TRUE(kept->HasKey("empty"));  // empty children are copied too
    first->SetString("k", "changed");
    EXPECT_EQ(app->GetStoredReference()->GetString("k").ToString(), "one");

    app->StoreReference(nullptr);  // keeps what it holds
    EXPECT_TRUE(app->GetStoredReference()->IsSame(kept));

    CefRefPtr<CefDictionaryValue> second = CefDictionaryValue::Create();
    second->SetInt("n", 2);
    app->StoreReference(second);
    EXPECT_EQ(app->GetStoredReference()->GetInt("n"), 2);
    EXPECT_FALSE(app->GetStoredReference()->HasKey("k"));
}

TEST(RendererCoreApi, RetvalSaveToAndLoadFrom) {
    alignas(4) unsigned char record[64];
    auto* rec = reinterpret_cast<RetvalRecord*>(record);
    auto word = [&](int offset) {
        int32_t w;
        memcpy(&w, record + offset, 4);
        return w;
    };

    // A fresh object writes only a type word of 0.
    memset(record, 0xAA, sizeof record);
    CCefV8Retval fresh;
    fresh.SaveTo(rec);
    EXPECT_EQ(word(0), 0);
    EXPECT_EQ(record[4], 0xAA);

    memset(record, 0xAA, sizeof record);
    CCefV8Retval text;
    text.SetString(L"hi");
    text.SaveTo(rec);
    EXPECT_EQ(word(0), 1);
    EXPECT_EQ(0, memcmp(record + 4, L"hi", 6));
    EXPECT_EQ(record[10], 0xAA);  // nothing past the terminator

    CCefV8Retval b;
    b.SetBool(2);
    b.SaveTo(rec);
    EXPECT_EQ(word(0), 3);
    EXPECT_EQ(word(4), 2);

    // A type-2 record into an object holding a text: the text goes, 7 stays.
    memset(record, 0, sizeof record);
    rec->type = 2;
    rec->value = 7;
    CCefV8Retval holder;
    holder.SetString(L"old");
    holder.LoadFrom(rec);
    EXPECT_TRUE(holder.IsInt());
    EXPECT_EQ(holder.GetInt(), 7);

    // A type-1 record into an object of type 2: the old integer is never taken for a text.
    memset(record, 0, sizeof record);
    rec->type = 1;
    memcpy(record + 4, L"new", 8);
    holder.LoadFrom(rec);
    ASSERT_TRUE(holder.IsString());
    EXPECT_STREQ(holder.GetString(), L"new");
    record[4] = 'X';  // the object has its own copy
    EXPECT_STREQ(holder.GetString(), L"new");

    // Unknown codes read as none.
    rec->type = 4;
    holder.LoadFrom(rec);
    EXPECT_FALSE(holder.IsString() || holder.IsInt() || holder.IsBool());
    EXPECT_EQ(holder.GetString(), nullptr);
}

namespace {

// A browser object that reports its deletion, and the thread that deleted it.
class ObservedBrowser : public CCefWebBrowser {
public:
    explicit ObservedBrowser(std::atomic<DWORD>* deleter) : m_deleter(deleter) {}
    ~ObservedBrowser() override { m_deleter->store(GetCurrentThreadId()); }

private:
    std::atomic<DWORD>* m_deleter;
};

bool WaitFor(const std::function<bool()>& done, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(1);
    }
    return true;
}

}  // namespace

// One committed page followed by a reserved page that any access faults on.
class PageBeforeAHole {
public:
    PageBeforeAHole() {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        m_size = info.dwPageSize;
        m_base = static_cast<unsigned char*>(VirtualAlloc(nullptr, 2 * m_size, MEM_RESERVE, PAGE_NOACCESS));
        if (m_base) VirtualAlloc(m_base, m_size, MEM_COMMIT, PAGE_READWRITE);
    }
    ~PageBeforeAHole() {
        if (m_base) VirtualFree(m_base, 0, MEM_RELEASE);
    }
    unsigned char* Base() const { return m_base; }
    size_t Size() const { return m_size; }

private:
    unsigned char* m_base = nullptr;
    size_t m_size = 0;
};

TEST(RendererCoreApi, RetvalSaveToAndLoadFromStayInsideTheBufferGiven) {
    PageBeforeAHole page;
    ASSERT_NE(page.Base(), nullptr);
    const size_t units = page.Size() / 2;  // the text alone would fill the page
    // Records that start 16 bytes before the hole: room for the type word and 5 code units with terminator.
    auto* rec = reinterpret_cast<RetvalRecord*>(page.Base() + page.Size() - 16);

    std::wstring longText(units, L'q');
    CCefV8Retval big;
    big.SetString(longText.c_str());
    big.SaveTo(rec);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(rec);
    EXPECT_EQ(1, rec->type);
    EXPECT_EQ(0, memcmp(bytes + 4, L"qqqqq", 10));
    EXPECT_EQ(0, bytes[14] | bytes[15]);

    // A text that runs to the hole without a terminator is read up to the end of the buffer.
    memset(page.Base(), 'z', page.Size());
    int32_t one = 1;
    memcpy(page.Base(), &one, 4);
    CCefV8Retval loaded;
    loaded.LoadFrom(reinterpret_cast<const RetvalRecord*>(page.Base()));
    ASSERT_TRUE(loaded.IsString());
    EXPECT_EQ((page.Size() - 4) / 2, wcslen(loaded.GetString()));
}

TEST(RendererCoreApi, NotifyContainerReportsTheClientAsCreated) {
    ICefWebBrowser* browser = CreateCefWebBrowser();
    auto* object = dynamic_cast<CCefWebBrowser*>(browser);
    ASSERT_NE(object, nullptr);
    LoggingHost host;
    RECT none = {0, 0, 0, 0};
    browser->Attach(nullptr, none, &host, 0, nullptr, 0, 0);
    CefRefPtr<CWebClient> client = object->GetClient();
    client->NotifyContainer();
    EXPECT_EQ(host.Texts(), std::vector<std::string>{"OnBrowserCreated 0"});

    // Without a container nothing is reported.
    client->SetContainer(nullptr);
    client->NotifyContainer();
    EXPECT_EQ(host.Texts().size(), 1u);
    client->SetContainer(object);
    client = nullptr;

    // The engine was never asked for this object's browser: the waiter deletes it at once.
    std::atomic<DWORD> deleter{0};
    DestroyCefWebBrowserAsync(browser);
    ObservedBrowser* never = new ObservedBrowser(&deleter);
    DestroyCefWebBrowserAsync(never);
    EXPECT_TRUE(WaitFor([&] { return deleter.load() != 0; }, 5000));
    EXPECT_NE(deleter.load(), GetCurrentThreadId());
}

TEST(RendererCoreApi, DestroyAsyncDeletesAClosedBrowserOnlyOnceItHasClosed) {
    std::atomic<DWORD> deleter{0};
    ObservedBrowser* browser = new ObservedBrowser(&deleter);
    // The engine's report that the browser exists: from now on only a close lets the waiter delete it.
    browser->GetClient()->NotifyContainer();
    DestroyCefWebBrowserAsync(browser);
    Sleep(50);
    EXPECT_EQ(deleter.load(), 0u);  // not closed yet
    static_cast<ICefBrowserContainer*>(browser)->OnBeforeClose();
    EXPECT_TRUE(WaitFor([&] { return deleter.load() != 0; }, 5000));
    EXPECT_NE(deleter.load(), GetCurrentThreadId());

    // Closed before it is handed over: deleted at once on the new thread.
    std::atomic<DWORD> closedDeleter{0};
    ObservedBrowser* closed = new ObservedBrowser(&closedDeleter);
    closed->GetClient()->NotifyContainer();
    static_cast<ICefBrowserContainer*>(closed)->OnBeforeClose();
    ASSERT_NE(closed->IsClosed(), 0);
    DWORD start = GetTickCount();
    DestroyCefWebBrowserAsync(closed);
    EXPECT_TRUE(WaitFor([&] { return closedDeleter.load() != 0; }, 5000));
    EXPECT_LT(GetTickCount() - start, 1000u);
    EXPECT_NE(closedDeleter.load(), GetCurrentThreadId());
}
