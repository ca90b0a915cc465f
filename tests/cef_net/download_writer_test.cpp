// Downloads without the engine: when a response is one, its file name, and the writer's life cycle.
#include <gtest/gtest.h>

#include <windows.h>

#include <deque>
#include <functional>

#include "net/download_writer.h"
#include "test_env.h"

using cef_engine::DownloadWriter;

// Attachment as the disposition's first token makes a download whatever the MIME type, matched
// without regard to case but not as the start of a longer word. With inline or no disposition the
// MIME type decides: octet-stream, zip and pdf are downloads; the text, image, JSON and script
// types and an empty type are not.
TEST(Download, WhichResponsesAreDownloads) {
    struct {
        const wchar_t* disposition;
        const wchar_t* mime;
        bool download;
    } cases[] = {
        {L"attachment; filename=a.txt", L"text/plain", true},
        {L"Attachment", L"text/html", true},
        {L"inline", L"text/html", false},
        {L"", L"text/html; charset=utf-8", false},
        {L"", L"image/png", false},
        {L"", L"application/json", false},
        {L"", L"application/javascript", false},
        {L"", L"", false},
        {L"", L"application/octet-stream", true},
        {L"", L"application/zip", true},
        {L"", L"application/pdf", true},
        {L"attachmentx", L"text/html", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.download, cef_engine::ShouldDownload(c.disposition, c.mime)) << c.disposition << " " << c.mime;
}

// filename* wins over filename and is decoded by its charset, UTF-8 or ISO-8859-1; only the last
// path component is kept, whichever slash is used; characters reserved in Windows file names
// become '_'; a reserved device name gains a leading '_'; a name of only dots gives download. With
// no filename, the URL's last segment is used, percent-decoded and without its query; no segment
// or no URL gives download.
TEST(Download, SuggestedNamesAreSingleSafeFileNames) {
    struct {
        const wchar_t* disposition;
        const wchar_t* url;
        const wchar_t* want;
    } cases[] = {
        {L"attachment; filename=\"report 1.pdf\"", L"http://h/x", L"report 1.pdf"},
        {L"attachment; filename=plain.zip", L"http://h/x", L"plain.zip"},
        {L"attachment; filename=\"a.txt\"; filename*=UTF-8''%E6%B8%B8%E6%88%8F.txt", L"http://h/x",
         L"\u6e38\u620f.txt"},
        {L"attachment; filename*=iso-8859-1'en'caf%E9.txt", L"http://h/x", L"caf\u00e9.txt"},
        {L"attachment; filename=\"..\\\\..\\\\windows\\\\evil.exe\"", L"http://h/x", L"evil.exe"},
        {L"attachment; filename=\"../../etc/passwd\"", L"http://h/x", L"passwd"},
        {L"attachment; filename=\"a<b>c:d?.txt\"", L"http://h/x", L"a_b_c_d_.txt"},
        {L"attachment; filename=CON.txt", L"http://h/x", L"_CON.txt"},
        {L"attachment; filename=\"...\"", L"http://h/x", L"download"},
        {L"attachment", L"http://h/files/game%20setup.exe?v=2", L"game setup.exe"},
        {L"", L"http://h/", L"download"},
        {L"", L"not a url", L"download"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::wstring(c.want), cef_engine::SuggestedFileName(c.disposition, c.url)) << c.disposition;
}

namespace {

// The UI thread of a test: posted tasks wait until Drain runs them, in order.
struct FakeUi {
    std::deque<std::function<void()>> tasks;
    bool Post(std::function<void()> t) {
        tasks.push_back(std::move(t));
        return true;
    }
    // Runs tasks front first until the queue is empty, so tasks posted by a running task also run
    // in this call.
    void Drain() {
        while (!tasks.empty()) {
            auto t = std::move(tasks.front());
            tasks.pop_front();
            t();
        }
    }
};

// What the update handler saw in one CefDownloadItem, copied into plain fields so the checks do
// not depend on the item.
struct Update {
    bool inProgress, complete, canceled;
    int64 received;
    int percent;
    std::wstring path;
};

struct Harness {
    FakeUi ui;
    std::vector<Update> updates;
    CefRefPtr<CefDownloadItemCallback> lastCallback;
    // Builds a writer whose UI tasks wait in ui until Drain, and whose update handler appends a
    // snapshot and keeps the last callback so a test can cancel through it.
    std::shared_ptr<DownloadWriter> Make(int64_t total, const std::wstring& name = L"file.bin") {
        cef_engine::DownloadInfo info;
        info.id = 7;
        info.url = L"http://h/file.bin";
        info.suggestedName = name;
        info.mimeType = L"application/octet-stream";
        info.totalBytes = total;
        return std::make_shared<DownloadWriter>(
            info, [this](std::function<void()> t) { return ui.Post(std::move(t)); },
            [this](CefRefPtr<CefDownloadItem> item, CefRefPtr<CefDownloadItemCallback> cb) {
                updates.push_back({item->IsInProgress(), item->IsComplete(), item->IsCanceled(),
                                   item->GetReceivedBytes(), item->GetPercentComplete(),
                                   item->GetFullPath().ToWString()});
                lastCallback = cb;
            });
    }
};

// Bytes (i*7 + 3) & 0xff: 3, 10, 17, and so on, repeating every 256 with a zero byte among them,
// so a lost, doubled or reordered chunk changes the saved file.
std::string Payload(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) & 0xff);
    return s;
}

bool Exists(const std::wstring& p) { return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

// 1000 bytes arrive before Continue and are counted at once; Continue names a subfolder that does
// not exist yet. After completion the file equals the body, no .crdownload file remains, the first
// update is in progress, the last is complete at 100 percent with the chosen path, and received
// bytes never go down.
TEST(Download, ContinueSavesTheBodyWithProgress) {
    kel_test::ScratchDir dir;
    Harness h;
    std::string body = Payload(1500 * 1024);
    auto w = h.Make(static_cast<int64_t>(body.size()));
    w->OnData(body.data(), 1000);  // arrives before the handler has decided
    {
        CefRefPtr<CefBeforeDownloadCallback> cb = w->BeforeDownloadCallback();
        EXPECT_EQ(1000, w->Snapshot()->GetReceivedBytes());
        cb->Continue(dir.file(L"sub\\saved.bin"), false);
    }
    w->OnData(body.data() + 1000, body.size() - 1000);
    w->OnComplete(true);
    h.ui.Drain();
    ASSERT_EQ(DownloadWriter::COMPLETE, w->state());
    std::string saved;
    ASSERT_TRUE(kel_test::ReadFileBytes(dir.file(L"sub\\saved.bin"), &saved));
    EXPECT_TRUE(saved == body);
    EXPECT_FALSE(Exists(dir.file(L"sub\\saved.bin.crdownload")));
    ASSERT_GE(h.updates.size(), 2u);
    EXPECT_TRUE(h.updates.front().inProgress);
    const Update& last = h.updates.back();
    EXPECT_TRUE(last.complete && !last.inProgress && !last.canceled);
    EXPECT_EQ(static_cast<int64>(body.size()), last.received);
    EXPECT_EQ(100, last.percent);
    EXPECT_EQ(dir.file(L"sub\\saved.bin"), last.path);
    for (size_t i = 1; i < h.updates.size(); ++i) EXPECT_GE(h.updates[i].received, h.updates[i - 1].received);
}

// Four ways a download ends with no file. Releasing the before-download callback unanswered
// cancels with a single canceled update, and a later Continue writes nothing.
TEST(Download, WithoutContinueOrAfterAFailureNoFileRemains) {
    kel_test::ScratchDir dir;
    {
        Harness h;
        auto w = h.Make(10);
        w->OnData("0123456789", 10);
        w->OnComplete(true);
        { CefRefPtr<CefBeforeDownloadCallback> cb = w->BeforeDownloadCallback(); }  // released unanswered
        h.ui.Drain();
        EXPECT_EQ(DownloadWriter::CANCELED, w->state());
        ASSERT_EQ(1u, h.updates.size());
        EXPECT_TRUE(h.updates[0].canceled);
        // A late Continue through another reference changes nothing.
        w->Continue(dir.file(L"late.bin"), false);
        EXPECT_FALSE(Exists(dir.file(L"late.bin")));
    }
    {
        // The connection drops half way.
        Harness h;
        auto w = h.Make(100);
        w->BeforeDownloadCallback()->Continue(dir.file(L"broken.bin"), false);
        w->OnData("half", 4);
        // A false completion after partial data interrupts and removes both the target and its
        // .crdownload file.
        w->OnComplete(false);
        h.ui.Drain();
        EXPECT_EQ(DownloadWriter::INTERRUPTED, w->state());
        EXPECT_FALSE(Exists(dir.file(L"broken.bin")));
        EXPECT_FALSE(Exists(dir.file(L"broken.bin.crdownload")));
    }
    {
        // The handler cancels from OnDownloadUpdated.
        Harness h;
        auto w = h.Make(100);
        w->BeforeDownloadCallback()->Continue(dir.file(L"cancelled.bin"), false);
        w->OnData("part", 4);
        h.ui.Drain();
        ASSERT_TRUE(h.lastCallback);
        // Cancel through the handler's callback; data and a successful completion after it must
        // not revive the download.
        h.lastCallback->Cancel();
        w->OnData("more", 4);
        w->OnComplete(true);
        h.ui.Drain();
        EXPECT_EQ(DownloadWriter::CANCELED, w->state());
        EXPECT_TRUE(h.updates.back().canceled);
        EXPECT_FALSE(Exists(dir.file(L"cancelled.bin")));
        EXPECT_FALSE(Exists(dir.file(L"cancelled.bin.crdownload")));
    }
    {
        // A path that can't be written: interrupted, nothing left.
        Harness h;
        auto w = h.Make(3);
        // '|' and '?' cannot appear in a Windows file name, so the file cannot be opened.
        w->BeforeDownloadCallback()->Continue(dir.file(L"bad|name?.bin"), false);
        w->OnData("abc", 3);
        w->OnComplete(true);
        h.ui.Drain();
        EXPECT_EQ(DownloadWriter::INTERRUPTED, w->state());
    }
}

// An empty path saves into DefaultFolder under the suggested name; since that name is taken, the
// writer puts (1), after a space, before the extension and leaves the existing file as it was. The
// process id keeps the name apart from other runs, and both files are deleted at the end.
TEST(Download, AnEmptyPathUsesTheDefaultFolderWithAFreeName) {
    Harness h;
    std::wstring name = L"kel-test-" + std::to_wstring(GetCurrentProcessId()) + L".bin";
    std::wstring first = DownloadWriter::DefaultFolder() + L"\\" + name;
    ASSERT_TRUE(kel_test::WriteFileBytes(first, "taken"));
    auto w = h.Make(2, name);
    w->BeforeDownloadCallback()->Continue(L"", false);
    w->OnData("ok", 2);
    w->OnComplete(true);
    h.ui.Drain();
    ASSERT_EQ(DownloadWriter::COMPLETE, w->state());
    std::wstring path = w->fullPath();
    EXPECT_EQ(DownloadWriter::DefaultFolder() + L"\\kel-test-" + std::to_wstring(GetCurrentProcessId()) + L" (1).bin",
              path);
    std::string kept, saved;
    EXPECT_TRUE(kel_test::ReadFileBytes(first, &kept));
    EXPECT_EQ("taken", kept);
    EXPECT_TRUE(kel_test::ReadFileBytes(path, &saved));
    EXPECT_EQ("ok", saved);
    DeleteFileW(first.c_str());
    DeleteFileW(path.c_str());
}
