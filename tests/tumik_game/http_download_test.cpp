/*
 * Tests the update downloader: AppendTimeStamp, the two write callbacks (one takes a FILE*, the
 * other a std::string*), DownloadToString and DownloadToFile against a local test HTTP server that
 * other tests share, and DownloadAsync. The async tests collect their callback's arguments in one
 * global struct and wait on its event. Requests are checked through the server's log, read from a
 * count taken just before each call.
 */
#include "update/http_download.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "test_env.h"

namespace {

// Widens byte by byte, which is only right for ASCII, as the URLs built here are.
std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Only the first eight digits of the twelve-digit stamp are compared, against the date read before
// stamping, so the minute need not match.
TEST(AppendTimeStamp, AppendsMinuteStampAlwaysWithQuestionMark) {
    SYSTEMTIME before;
    GetLocalTime(&before);
    std::wstring plain = L"http://host/manifest.txt", query = L"http://host/m?x=1";
    AppendTimeStamp(plain);
    AppendTimeStamp(query);
    std::wregex stamp(L"\\?t=(\\d{12})$");
    std::wsmatch m;
    ASSERT_TRUE(std::regex_search(plain, m, stamp)) << plain;
    wchar_t expected[16];
    swprintf(expected, 16, L"%04d%02d%02d", before.wYear, before.wMonth, before.wDay);
    EXPECT_EQ(expected, m[1].str().substr(0, 8));
    EXPECT_EQ(L"http://host/manifest.txt?t=", plain.substr(0, plain.size() - 12));
    EXPECT_EQ(L"http://host/m?x=1?t=", query.substr(0, query.size() - 12));
}

// A file opened "rb" takes none of the 9 bytes, and the callback must then report 0 rather than a
// short count, so the transfer fails.
TEST(DownloadWriteCallbacks, ShortFileWriteFailsTheTransfer) {
    kel_test::ScratchDir dir;
    ASSERT_TRUE(kel_test::WriteFileBytes(dir.file(L"ro"), "x"));
    FILE* readOnly = _wfopen(dir.file(L"ro").c_str(), L"rb");
    ASSERT_NE(nullptr, readOnly);
    char data[10] = "abcdefghi";
    EXPECT_EQ(0u, FileWriteCallback(data, 1, 9, readOnly));
    fclose(readOnly);
}

TEST(DownloadWriteCallbacks, StringCallbackAppendsExactlyAndCaps) {
    std::string body;
    char data[4] = {'a', '\0', 'b', 'c'};
    // size times count bytes are appended, embedded zero included.
    EXPECT_EQ(4u, StringWriteCallback(data, 1, 4, &body));
    EXPECT_EQ(std::string("a\0bc", 4), body);
    // With no string the callback still reports 2*2 = 4 bytes taken.
    EXPECT_EQ(4u, StringWriteCallback(data, 2, 2, nullptr));
    // Two bytes below kMaxDownloadBody, another 4 would pass the cap, so the call returns 0 and
    // appends nothing.
    std::string full(kMaxDownloadBody - 2, 'x');
    EXPECT_EQ(0u, StringWriteCallback(data, 1, 4, &full));
    EXPECT_EQ(kMaxDownloadBody - 2, full.size());
}

class Download : public ::testing::Test {
protected:
    void SetUp() override { KEL_REQUIRE_HTTP_SERVER(); }
    std::wstring Url(const std::string& path) { return W(kel_test::HttpBase() + path); }
};

TEST_F(Download, ToStringFetchesBodyWithStampedQuery) {
    // The log count taken before the call marks where this test's requests begin.
    int since = kel_test::ServerLogCount();
    std::string body;
    ASSERT_TRUE(DownloadToString(Url("/site/index.html"), body));
    EXPECT_NE(std::string::npos, body.find("<title>Test page</title>"));
    // Other tests share the server: look only at requests for this page.
    std::vector<std::string> mine;
    for (const std::string& r : kel_test::ServerRawRequests(since))
        if (r.compare(0, 21, "GET /site/index.html?") == 0) mine.push_back(r);
    ASSERT_EQ(1u, mine.size());
    // The query must be just one t= stamp of twelve digits.
    EXPECT_TRUE(std::regex_search(mine[0], std::regex("^GET /site/index\\.html\\?t=\\d{12} HTTP/1\\.1\r\n")))
        << mine[0];
}

TEST_F(Download, ErrorStatusFailsButKeepsTheBodyInTheFile) {
    kel_test::ScratchDir dir;
    // The server answers this path with a 404 and an HTML body; the download fails, yet the body
    // still lands in the target file.
    ASSERT_TRUE(kel_test::ScriptAnswer("/missing-update.exe", 404, {"Content-Type: text/html"}, "<p>gone</p>"));
    EXPECT_FALSE(DownloadToFile(Url("/missing-update.exe"), dir.file(L"out.exe")));
    std::string file;
    ASSERT_TRUE(kel_test::ReadFileBytes(dir.file(L"out.exe"), &file));
    EXPECT_EQ("<p>gone</p>", file);
}

TEST_F(Download, FollowsRedirectToSuccess) {
    kel_test::ScratchDir dir;
    // Success with the test page's content shows the redirect was followed.
    ASSERT_TRUE(DownloadToFile(Url("/_/redirect?to=/site/index.html"), dir.file(L"page.html")));
    std::string file;
    ASSERT_TRUE(kel_test::ReadFileBytes(dir.file(L"page.html"), &file));
    EXPECT_NE(std::string::npos, file.find("Test page"));
}

TEST_F(Download, FailuresReportFalse) {
    kel_test::ScratchDir dir;
    std::string body;
    EXPECT_FALSE(DownloadToString(L"", body));
    // A closed port: refused at once, well inside the connect time-out.
    DWORD start = GetTickCount();
    // Port 1 on the loopback address has no listener.
    EXPECT_FALSE(DownloadToString(L"http://127.0.0.1:1/nothing", body));
    EXPECT_LT(GetTickCount() - start, 10000u);
    // A target that cannot be created: no request is made.
    int since = kel_test::ServerLogCount();
    // The nested folders don't exist, so the target can't be opened, and the log must show no
    // request for the path: the file is opened before anything is fetched.
    EXPECT_FALSE(DownloadToFile(Url("/site/unopenable-target.html"), dir.file(L"no\\such\\folder\\f")));
    for (const std::string& r : kel_test::ServerRawRequests(since))
        EXPECT_EQ(std::string::npos, r.find("unopenable-target")) << r;
}

TEST_F(Download, OversizedBodyInMemoryFails) {
    std::string body;
    // One byte over kMaxDownloadBody fails, while 100000 bytes succeed with the whole body kept.
    EXPECT_FALSE(DownloadToString(Url("/_/big/" + std::to_string(kMaxDownloadBody + 1)), body));
    body.clear();
    EXPECT_TRUE(DownloadToString(Url("/_/big/100000"), body));
    EXPECT_EQ(100000u, body.size());
}

// The event is manual-reset, so each test resets it before starting; ok starts at -1 so a missing
// callback is told apart from 0 or 1.
struct AsyncResult {
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::wstring url, text;
    int ok = -1;
    DWORD thread = 0;
} g_async;

// Every field is stored before SetEvent, so the waiting test sees the full result once woken.
void OnDownloaded(std::wstring url, std::wstring text, int ok) {
    g_async.url = url;
    g_async.text = text;
    g_async.ok = ok;
    g_async.thread = GetCurrentThreadId();
    SetEvent(g_async.done);
}

TEST_F(Download, AsyncCallsBackOnWorkerWithTextUpToFirstZero) {
    // "caf\xe9" then a zero byte and more: the text ends at the zero, converted from the ANSI code page.
    ResetEvent(g_async.done);
    std::wstring url = Url("/_/bytes/636166e9006d6f7265");
    DownloadAsync(url, OnDownloaded);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(g_async.done, 15000));
    EXPECT_EQ(url, g_async.url);  // the caller's address, without the stamp
    EXPECT_EQ(1, g_async.ok);
    // The callback ran on a thread other than the test's own.
    EXPECT_NE(GetCurrentThreadId(), g_async.thread);
    wchar_t expected[8] = {};
    // The expected text is converted with the thread's ANSI code page, stopping at the terminator.
    MultiByteToWideChar(CP_THREAD_ACP, 0, "caf\xe9", -1, expected, 8);
    EXPECT_EQ(expected, g_async.text);
}

TEST_F(Download, AsyncReportsFailure) {
    ASSERT_TRUE(kel_test::ScriptAnswer("/broken-manifest", 500, {}, "oops"));
    ResetEvent(g_async.done);
    DownloadAsync(Url("/broken-manifest"), OnDownloaded);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(g_async.done, 15000));
    // A 500 gives ok 0 while the text still carries the body.
    EXPECT_EQ(0, g_async.ok);
    EXPECT_EQ(L"oops", g_async.text);
}

}  // namespace
