// The cookie jar without the engine: parsing, matching, limits, its file, and the manager's walks.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <map>
#include <thread>

#include "net/cookie_manager_impl.h"
#include "net/cookie_store.h"
#include "test_env.h"

using cef_engine::CookieStore;
using cef_engine::StoredCookie;

namespace {

const int64_t kNow = 1700000000000LL;  // 2023-11-14T22:13:20Z

// Wraps the parser so each case reads as one value: the parsed time in milliseconds, or -1 when
// ParseCookieDate refuses the text, which none of the valid dates here can produce.
int64_t Date(const char* text) {
    int64_t ms = 0;
    return cef_engine::ParseCookieDate(text, &ms) ? ms : -1;
}

}  // namespace

// All four spellings name the same instant: the comma form, the weekday-dash form with a two-digit
// year, the form with the year last, and a loose form with a lowercase month, no weekday or zone
// and single-digit fields. A day of 32, an hour of 25, a word and an empty string are all refused.
TEST(CookieDate, ParsesTheFormatsServersSend) {
    const int64_t want = 1445412480000LL;  // 2015-10-21 07:28:00 UTC
    EXPECT_EQ(want, Date("Wed, 21 Oct 2015 07:28:00 GMT"));
    EXPECT_EQ(want, Date("Wednesday, 21-Oct-15 07:28:00 GMT"));
    EXPECT_EQ(want, Date("Wed Oct 21 07:28:00 2015"));
    EXPECT_EQ(want, Date("21 oct 2015 7:28:0"));
    EXPECT_EQ(-1, Date("yesterday"));
    EXPECT_EQ(-1, Date("Wed, 32 Oct 2015 07:28:00 GMT"));
    EXPECT_EQ(-1, Date("Wed, 21 Oct 2015 25:28:00 GMT"));
    EXPECT_EQ(-1, Date(""));
}

// Each row is one request URL and one Set-Cookie header against an empty jar. Without Domain the
// cookie is host-only and keeps the bare host; a Domain is lowercased and stored with a leading
// dot; the default path is the request path up to its last slash, so /dir/page gives /dir; a path
// not starting with a slash falls back to that default; Max-Age or a parsable Expires makes it
// persistent, an unparsable Expires does not.
TEST(CookieStore, SetCookieAttributesDecideDomainPathAndLifetime) {
    // The refused rows: a Domain that does not cover the host, a bare top-level label, a subdomain
    // of the host, a partial IP address, Secure over plain http, a pair without '=' or with an
    // empty name, an empty header, a control byte in the name, a file URL and text that is no URL.
    // An IP host may name itself as Domain but stays host-only.
    struct Case {
        const char* url;
        const char* header;
        bool accepted;
        const char* domain;
        const char* path;
        bool persistent;
    } cases[] = {
        {"http://a.x.com/dir/page", "id=1", true, "a.x.com", "/dir", false},
        {"http://a.x.com/dir/page", "id=1; Domain=x.com", true, ".x.com", "/dir", false},
        {"http://a.x.com/", "id=1; domain=.X.COM; path=/p", true, ".x.com", "/p", false},
        {"http://a.x.com/", "id=1; Domain=a.x.com", true, ".a.x.com", "/", false},
        {"http://a.x.com/", "id=1; Max-Age=60", true, "a.x.com", "/", true},
        {"http://a.x.com/", "id=1; Expires=Wed, 21 Oct 2099 07:28:00 GMT", true, "a.x.com", "/", true},
        {"http://a.x.com/", "id=1; Expires=not a date", true, "a.x.com", "/", false},
        {"http://a.x.com/", "id=1; path=relative", true, "a.x.com", "/", false},
        {"http://127.0.0.1:8080/", "id=1; Domain=127.0.0.1", true, "127.0.0.1", "/", false},
        {"https://a.x.com/", "id=1; Secure; HttpOnly", true, "a.x.com", "/", false},
        // refused
        {"http://a.x.com/", "id=1; Domain=y.com", false, "", "", false},
        {"http://a.x.com/", "id=1; Domain=com", false, "", "", false},
        {"http://a.x.com/", "id=1; Domain=b.a.x.com", false, "", "", false},
        {"http://127.0.0.1/", "id=1; Domain=0.0.1", false, "", "", false},
        {"http://a.x.com/", "id=1; Secure", false, "", "", false},
        {"http://a.x.com/", "noequals", false, "", "", false},
        {"http://a.x.com/", "=value", false, "", "", false},
        {"http://a.x.com/", "", false, "", "", false},
        {"http://a.x.com/", "a\x01=b", false, "", "", false},
        {"file:///c:/x.html", "id=1", false, "", "", false},
        {"not a url", "id=1", false, "", "", false},
    };
    for (const Case& c : cases) {
        // A fresh jar per row, so the count below reflects only this row's header.
        CookieStore store;
        SCOPED_TRACE(std::string(c.url) + " | " + c.header);
        EXPECT_EQ(c.accepted, store.SetFromHeader(c.url, c.header, kNow));
        std::vector<StoredCookie> all = store.AllCookies(kNow);
        ASSERT_EQ(c.accepted ? 1u : 0u, all.size());
        if (!c.accepted) continue;
        EXPECT_EQ(c.domain, all[0].domain);
        EXPECT_EQ(c.path, all[0].path);
        EXPECT_EQ(c.persistent, all[0].persistent);
        // ToCef must keep the leading dot of a domain cookie, and has_expires follows the
        // persistent flag.
        CefCookie cef = all[0].ToCef();
        EXPECT_EQ(std::string(c.domain), CefString(&cef.domain).ToString());  // read as CEF code reads it
        EXPECT_EQ(c.persistent ? 1 : 0, cef.has_expires);
    }
    // A copied CefCookie owns its own strings: writing into the source after the copy leaves the
    // copy at .x.com with a length of 6.
    CefCookie blank, copy;
    EXPECT_EQ(nullptr, blank.domain.str);  // an absent domain reads as the empty text
    copy = blank;
    CefString(&copy.domain) = L".x.com";
    CefCookie second(copy);
    CefString(&copy.domain) = L"other";
    EXPECT_EQ(L".x.com", CefString(&second.domain).ToWString());
    EXPECT_EQ(6u, second.domain.length);
    // A single pair with 5000 value bytes is refused by the jar's size limit.
    std::string oversized = "big=" + std::string(5000, 'v');
    CookieStore store;
    EXPECT_FALSE(store.SetFromHeader("http://a.x.com/", oversized, kNow));
}

TEST(CookieStore, RequestsGetTheCookiesThatMatchThem) {
    CookieStore store;
    ASSERT_TRUE(store.SetFromHeader("http://a.x.com/", "host=1", kNow));
    ASSERT_TRUE(store.SetFromHeader("http://a.x.com/", "dom=2; Domain=x.com", kNow + 1));
    ASSERT_TRUE(store.SetFromHeader("http://a.x.com/", "deep=3; Path=/app", kNow + 2));
    ASSERT_TRUE(store.SetFromHeader("https://a.x.com/", "sec=4; Secure", kNow + 3));
    ASSERT_TRUE(store.SetFromHeader("http://a.x.com/", "ho=5; HttpOnly", kNow + 4));
    ASSERT_TRUE(store.SetFromHeader("http://other.com/", "o=6", kNow + 5));
    int64_t t = kNow + 10;
    EXPECT_EQ("deep=3; host=1; dom=2; ho=5", store.CookieHeader("http://a.x.com:81/app/x?q", t));
    EXPECT_EQ("host=1; dom=2; ho=5", store.CookieHeader("http://a.x.com/application", t));
    EXPECT_EQ("host=1; dom=2; sec=4; ho=5", store.CookieHeader("https://a.x.com/", t));
    EXPECT_EQ("dom=2", store.CookieHeader("http://b.x.com/", t));
    EXPECT_EQ("dom=2", store.CookieHeader("http://x.com/", t));
    EXPECT_EQ("", store.CookieHeader("http://notx.com/", t));
    EXPECT_EQ("o=6", store.CookieHeader("http://other.com/", t));
    EXPECT_EQ("host=1; dom=2", store.CookieHeader("http://a.x.com/", t, false));
}

// A second Set-Cookie with the same name, host and path replaces the first, and Max-Age=0 removes
// it. Max-Age=1 set at kNow expires at kNow + 1000: still sent 999 ms later, gone at exactly 1000.
TEST(CookieStore, ReplacesExpiresAndDeletes) {
    CookieStore store;
    ASSERT_TRUE(store.SetFromHeader("http://a.com/", "k=old; Max-Age=100", kNow));
    ASSERT_TRUE(store.SetFromHeader("http://a.com/", "k=new", kNow + 1));
    EXPECT_EQ("k=new", store.CookieHeader("http://a.com/", kNow + 2));
    EXPECT_EQ(1u, store.AllCookies(kNow + 2).size());
    ASSERT_TRUE(store.SetFromHeader("http://a.com/", "k=gone; Max-Age=0", kNow + 3));
    EXPECT_EQ("", store.CookieHeader("http://a.com/", kNow + 4));
    ASSERT_TRUE(store.SetFromHeader("http://a.com/", "short=1; Max-Age=1", kNow));
    EXPECT_EQ("short=1", store.CookieHeader("http://a.com/", kNow + 999));
    EXPECT_EQ("", store.CookieHeader("http://a.com/", kNow + 1000));
    // The lookup at kNow + 1000 dropped short from the jar, since the lookup at kNow below would
    // otherwise still return it; so the next Delete counts only h among a.com's host-only cookies.
    ASSERT_TRUE(store.SetFromHeader("http://a.com/", "h=1", kNow));
    ASSERT_TRUE(store.SetFromHeader("http://a.com/", "d=1; Domain=a.com", kNow));
    ASSERT_TRUE(store.SetFromHeader("http://b.com/", "b=1", kNow));
    EXPECT_EQ(1, store.Delete("http://a.com/", ""));  // the host's own cookies, not the domain cookie
    EXPECT_EQ("d=1", store.CookieHeader("http://a.com/", kNow));
    EXPECT_EQ(1, store.Delete("http://a.com/", "d"));
    // An empty URL and name clear the whole jar; only b is left to count.
    EXPECT_EQ(1, store.Delete("", ""));
    EXPECT_TRUE(store.AllCookies(kNow).empty());
}

TEST(CookieStore, KeepsAtMostTheDomainLimitDroppingTheLeastRecentlyUsed) {
    CookieStore store;
    // kMaxPerDomain + 5 cookies for one host, each set one millisecond after the last, so c0 is
    // the least recently used and must be among those dropped.
    for (size_t i = 0; i < CookieStore::kMaxPerDomain + 5; ++i)
        ASSERT_TRUE(store.SetFromHeader("http://a.com/", "c" + std::to_string(i) + "=1", kNow + static_cast<int64_t>(i)));
    std::vector<StoredCookie> all = store.AllCookies(kNow + 1000);
    EXPECT_EQ(CookieStore::kMaxPerDomain, all.size());
    for (const StoredCookie& c : all) EXPECT_NE("c0", c.name);
}

// A file holds what a jar may keep, whoever wrote it: the caps apply on load, the least recently used go, and
// the creation time a file gives is taken as it is, the largest one too.
TEST(CookieStore, LoadKeepsTheLimitsAndTheMostRecentlyUsed) {
    // The file starts with its header line and holds one tab-separated cookie per line: domain,
    // path /, name, value 1, three zero fields, creation, last access and an expiry one day ahead.
    kel_test::ScratchDir dir;
    std::string file = "# kel cookies 1\n";
    auto line = [&](const std::string& domain, const std::string& name, int64_t creation, int64_t access) {
        file += domain + "\t/\t" + name + "\t1\t0\t0\t" + std::to_string(creation) + "\t" + std::to_string(access) +
                "\t" + std::to_string(kNow + 86400000) + "\n";
    };
    // big.com gets 400 cookies with access kNow - 1000 + i, all newer than every dN.com cookie,
    // whose access times kNow - 900000 + d*100 + i are distinct and span offsets 0 to 3999.
    for (int i = 0; i < 400; ++i) line("big.com", "c" + std::to_string(i), kNow - 5000 + i, kNow - 1000 + i);
    for (int d = 0; d < 40; ++d)
        for (int i = 0; i < 100; ++i)
            line("d" + std::to_string(d) + ".com", "c" + std::to_string(i), kNow - 900000 + i,
                 kNow - 900000 + d * 100 + i);
    // A creation time of INT64_MAX must be kept as written.
    line("max.com", "last", INT64_MAX, kNow);
    ASSERT_TRUE(kel_test::WriteFileBytes(dir.file(L"Cookies"), file));

    CookieStore store;
    store.SetStorage(dir.path(), false);
    ASSERT_TRUE(store.Load(kNow));
    std::vector<StoredCookie> all = store.AllCookies(kNow);
    // The per-domain cap keeps big.com's 180 newest, i from 220 to 399 as checked below; max.com
    // keeps its one; the total cap of 3300 leaves 3119 places for the dN.com cookies, so the
    // oldest one kept has offset 4000 - 3119 = 881.
    EXPECT_EQ(CookieStore::kMaxTotal, all.size());
    std::map<std::string, int> perDomain;
    int64_t oldestKeptAccess = INT64_MAX;
    for (const StoredCookie& c : all) {
        ++perDomain[c.domain];
        if (c.domain[0] == 'd') oldestKeptAccess = std::min(oldestKeptAccess, c.lastAccess);
    }
    EXPECT_EQ(static_cast<int>(CookieStore::kMaxPerDomain), perDomain["big.com"]);
    EXPECT_EQ(1, perDomain["max.com"]);
    for (const StoredCookie& c : all) {
        if (c.domain == "big.com") {
            EXPECT_GE(c.lastAccess, kNow - 1000 + 400 - 180) << c.name;
        }
    }
    // 3300 - 180 - 1 of the 4000 others: the most recently used.
    EXPECT_EQ(kNow - 900000 + 4000 - 3119, oldestKeptAccess);

    // A cookie set after the largest creation time still gets one.
    ASSERT_TRUE(store.SetFromHeader("http://max.com/", "next=1; Max-Age=3600", kNow));
    // Two cookies on max.com, one with the largest creation time; the test accepts either order.
    std::string header = store.CookieHeader("http://max.com/", kNow);
    EXPECT_TRUE(header == "last=1; next=1" || header == "next=1; last=1") << header;
    // The trimmed jar is what goes back to the file.
    ASSERT_TRUE(store.Flush(kNow));
    CookieStore again;
    again.SetStorage(dir.path(), false);
    ASSERT_TRUE(again.Load(kNow));
    EXPECT_EQ(CookieStore::kMaxTotal, again.AllCookies(kNow).size());
}

// The first jar writes four cookies and flushes. The session cookie is not kept, soon's ten-second
// life ends before the reload at kNow + 20000, and the %09 in keep's value comes back as written,
// not decoded; d keeps its leading dot and its Secure and HttpOnly flags.
TEST(CookieStore, PersistentCookiesSurviveAReloadFromTheSameFolder) {
    kel_test::ScratchDir dir;
    {
        CookieStore store;
        store.SetStorage(dir.path(), false);
        ASSERT_TRUE(store.Load(kNow));
        ASSERT_TRUE(store.SetFromHeader("http://a.com/p", "keep=tab%09val; Max-Age=3600; Path=/", kNow));
        ASSERT_TRUE(store.SetFromHeader("http://a.com/", "session=1", kNow));
        ASSERT_TRUE(store.SetFromHeader("https://a.com/", "d=1; Domain=a.com; Secure; HttpOnly; Max-Age=3600", kNow));
        ASSERT_TRUE(store.SetFromHeader("http://a.com/", "soon=1; Max-Age=10", kNow));
        ASSERT_TRUE(store.Flush(kNow));
    }
    CookieStore again;
    again.SetStorage(dir.path(), false);
    ASSERT_TRUE(again.Load(kNow + 20000));  // "soon" has expired by then
    EXPECT_EQ("keep=tab%09val; d=1", again.CookieHeader("https://a.com/", kNow + 20000));
    std::vector<StoredCookie> all = again.AllCookies(kNow + 20000);
    ASSERT_EQ(2u, all.size());
    EXPECT_EQ(".a.com", all[1].domain);
    EXPECT_TRUE(all[1].secure && all[1].httponly && all[1].persistent);

    // Without a folder nothing is written anywhere; a foreign file is set aside, not read or overwritten.
    CookieStore memory;
    // A jar given no folder: Flush still reports success and FilePath stays empty.
    ASSERT_TRUE(memory.SetFromHeader("http://a.com/", "x=1; Max-Age=100", kNow));
    EXPECT_TRUE(memory.Flush(kNow));
    EXPECT_TRUE(memory.FilePath().empty());
    kel_test::ScratchDir other;
    // A Cookies file not in the jar's format: Load fails, the jar stays empty, and the file is
    // moved to Cookies.bad with its bytes unchanged.
    ASSERT_TRUE(kel_test::WriteFileBytes(other.file(L"Cookies"), "SQLite format 3\n\x01\x02"));
    CookieStore foreign;
    foreign.SetStorage(other.path(), false);
    EXPECT_FALSE(foreign.Load(kNow));
    EXPECT_TRUE(foreign.AllCookies(kNow).empty());
    std::string kept;
    EXPECT_TRUE(kel_test::ReadFileBytes(other.file(L"Cookies.bad"), &kept));
    EXPECT_EQ(0u, kept.find("SQLite"));
}

namespace {

// Runs posted tasks on a thread of its own, as the IO thread would.
class TaskThread {
public:
    // Runs the task on a new thread and joins it before returning, so whatever the manager posts
    // has finished when its call returns and the test can check results at once.
    bool Post(std::function<void()> task) {
        std::thread t(std::move(task));
        t.join();
        return true;
    }
};

// Records each visit. deleteCookie follows deleteAll, and Visit returns false once stopAfter
// cookies are recorded, so a stopAfter of 2 ends the walk on the second call. The destructor bumps
// the shared counter, which shows when the manager lets go of the visitor.
class RecordingVisitor : public CefCookieVisitor {
public:
    RecordingVisitor(int stopAfter, bool deleteAll, std::atomic<int>* released)
        : m_stopAfter(stopAfter), m_deleteAll(deleteAll), m_released(released) {}
    ~RecordingVisitor() override { ++*m_released; }
    bool Visit(const CefCookie& cookie, int count, int total, bool& deleteCookie) override {
        names.push_back(CefString(&cookie.name).ToString());
        counts.push_back(count);
        totals.push_back(total);
        deleteCookie = m_deleteAll;
        return static_cast<int>(names.size()) < m_stopAfter;
    }
    std::vector<std::string> names;
    std::vector<int> counts, totals;

private:
    int m_stopAfter;
    bool m_deleteAll;
    std::atomic<int>* m_released;
    IMPLEMENT_REFCOUNTING(RecordingVisitor);
};

}  // namespace

// Four cookies on one host. The first walk deletes and stops after two, leaving two; the second
// deletes those; the third finds none, so Visit never runs, yet the visitor is still released,
// giving three releases. A null visitor or an unparsable URL makes the call return false.
TEST(CookieManager, WalksDeleteStopEarlyAndReleaseTheVisitor) {
    auto store = std::make_shared<CookieStore>();
    TaskThread io;
    CefRefPtr<cef_engine::CookieManagerImpl> manager =
        new cef_engine::CookieManagerImpl(store, [&io](std::function<void()> t) { return io.Post(std::move(t)); });
    int64_t now = cef_engine::NowMillis();
    for (const char* h : {"a=1", "b=2", "c=3", "d=4"}) ASSERT_TRUE(store->SetFromHeader("http://h.com/", h, now));

    std::atomic<int> released{0};
    {
        CefRefPtr<RecordingVisitor> v = new RecordingVisitor(2, true, &released);
        ASSERT_TRUE(manager->VisitAllCookies(v));
        EXPECT_EQ(2u, v->names.size());  // stopped after the second
        EXPECT_EQ((std::vector<int>{0, 1}), v->counts);
        EXPECT_EQ((std::vector<int>{4, 4}), v->totals);
    }
    EXPECT_EQ(1, released.load());
    EXPECT_EQ(2u, store->AllCookies(now).size());
    {
        CefRefPtr<RecordingVisitor> v = new RecordingVisitor(100, true, &released);
        ASSERT_TRUE(manager->VisitAllCookies(v));
        EXPECT_EQ(2u, v->names.size());
    }
    EXPECT_TRUE(store->AllCookies(now).empty());
    {
        CefRefPtr<RecordingVisitor> v = new RecordingVisitor(100, true, &released);
        ASSERT_TRUE(manager->VisitAllCookies(v));
        EXPECT_TRUE(v->names.empty());  // nothing to visit: never called, still released
    }
    EXPECT_EQ(3, released.load());
    EXPECT_FALSE(manager->VisitAllCookies(nullptr));
    EXPECT_FALSE(manager->VisitUrlCookies(L"no url", true, new RecordingVisitor(1, false, &released)));

    struct SetResult : public CefSetCookieCallback {
        void OnComplete(bool s) override { success = s ? 1 : 0; }
        int success = -1;
        IMPLEMENT_REFCOUNTING(SetResult);
    };
    CefCookie c;
    CefString(&c.name) = L"n";
    CefString(&c.value) = L"v";
    CefString(&c.domain) = L"h.com";
    CefRefPtr<SetResult> r = new SetResult;
    ASSERT_TRUE(manager->SetCookie(L"http://www.h.com/x/y", c, r));
    EXPECT_EQ(1, r->success);
    EXPECT_EQ("n=v", store->CookieHeader("http://h.com/x/z", now));
    CefString(&c.domain) = L"other.com";
    ASSERT_TRUE(manager->SetCookie(L"http://www.h.com/", c, r));
    EXPECT_EQ(0, r->success);
    EXPECT_FALSE(manager->SetCookie(L"", c, r));
}
