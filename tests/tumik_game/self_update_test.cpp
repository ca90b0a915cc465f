// The self-update's manifest, signer check and swap, against the test HTTP server and signed executables.
#include <gtest/gtest.h>
#include <windows.h>

#include <regex>
#include <string>
#include <vector>

#include "update/md5.h"
#include "update/self_update.h"
#include "update/signer_check.h"
#include "signing_fixtures.h"
#include "test_env.h"

namespace {

// Builds the full path of a signed fixture in the "signed" folder beside the test executable, e.g.
// L"ca.der" gives "<exe dir>\signed\ca.der".
std::wstring Fixture(const wchar_t* name) { return signing_fixtures::Dir(L"signed") + L"\\" + name; }

// Each char becomes one wchar_t as it stands, which keeps ASCII text such as the server base and
// request path unchanged.
std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The result of ReadFileBytes is not passed on, so callers compare bytes only; SetUp guards the
// one read that must succeed with ASSERT_FALSE(m_current.empty()).
std::string ReadBytes(const std::wstring& path) {
    std::string bytes;
    kel_test::ReadFileBytes(path, &bytes);
    return bytes;
}

// True for a folder as well as a file, which is why the folder made in
// FailedRenameKeepsTheExecutable takes the old name's place.
bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

class SignedFixtures : public ::testing::Test {
protected:
    // Runs once before the suite's first test and puts the test CA in the current user's Root
    // store; InstallUpdateTest derives from this fixture, so its suite trusts the CA too.
    static void SetUpTestSuite() { ASSERT_TRUE(signing_fixtures::TrustTestCa(Fixture(L"ca.der"))); }
};

}  // namespace

// A body without "\r\n" is refused, so a bare "\n" counts as no line end; "\r\n" alone succeeds
// with an empty URL and an empty MD5, and trimming takes tabs, \v and \f as well as spaces.
TEST(UpdateManifestTest, SplitsAtTheFirstLineEndAndTrimsBothParts) {
    struct Case {
        const wchar_t* body;
        bool ok;
        const wchar_t* url;
        const wchar_t* md5;
    } cases[] = {
        {L"http://h/new.exe\r\n0123456789abcdef0123456789abcdef", true, L"http://h/new.exe",
         L"0123456789abcdef0123456789abcdef"},
        {L"http://h/new.exe\r\n0123456789abcdef0123456789abcdef\r\n", true, L"http://h/new.exe",
         L"0123456789abcdef0123456789abcdef"},
        {L" \thttp://h/a \r\n  abc\t\v\f ", true, L"http://h/a", L"abc"},
        // Further lines stay in the MD5 text, which then matches no digest.
        {L"http://h/a\r\nabc\r\nthird", true, L"http://h/a", L"abc\r\nthird"},
        {L"\r\n", true, L"", L""},
        {L"http://h/a\nabc", false, L"", L""},
        {L"", false, L"", L""},
    };
    for (const Case& c : cases) {
        // A fresh manifest per case, so no field can carry over from the case before.
        UpdateManifest manifest;
        EXPECT_EQ(c.ok, ParseUpdateManifest(c.body, &manifest)) << c.body;
        // A refused body's manifest is not checked.
        if (!c.ok) continue;
        EXPECT_EQ(c.url, manifest.url) << c.body;
        EXPECT_EQ(c.md5, manifest.md5) << c.body;
    }
}

// The answer is true only when the file and the reference both carry a valid signature chaining to
// the trusted test CA and share a signer subject; a bad reference fails as a bad file does, and a
// missing file gives false.
TEST_F(SignedFixtures, SignerMustBeTrustedAndShareTheReferenceSubject) {
    struct Case {
        const wchar_t* file;
        const wchar_t* reference;
        bool same;
    } cases[] = {
        {L"signed_a2.exe", L"signed_a.exe", true},
        {L"signed_a.exe", L"signed_a.exe", true},
        {L"signed_b.exe", L"signed_a.exe", false},      // another subject, same CA
        {L"signed_rogue.exe", L"signed_a.exe", false},  // same subject, untrusted CA
        {L"unsigned.exe", L"signed_a.exe", false},
        {L"tampered.exe", L"signed_a.exe", false},
        {L"signed_a2.exe", L"unsigned.exe", false},  // a running executable without a signature
        {L"signed_a2.exe", L"signed_rogue.exe", false},
        {L"missing.exe", L"signed_a.exe", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.same, IsSignedBySameSubject(Fixture(c.file), Fixture(c.reference)))
            << "file " << c.file << " reference " << c.reference;
}

class InstallUpdateTest : public SignedFixtures {
protected:
    // m_exe and m_reference start as identical copies of signed_a.exe; m_reference stands for the
    // running executable whose signer a download must share.
    void SetUp() override {
        KEL_REQUIRE_HTTP_SERVER();
        m_exe = m_dir.file(L"game.exe");
        m_reference = m_dir.file(L"running.exe");
        m_current = ReadBytes(Fixture(L"signed_a.exe"));
        ASSERT_FALSE(m_current.empty());
        ASSERT_TRUE(kel_test::WriteFileBytes(m_exe, m_current));
        ASSERT_TRUE(kel_test::WriteFileBytes(m_reference, m_current));
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name and process id keep each test's served path apart on the shared server,
        // e.g. "/update/SignedReplacementIsSwappedIn/4242/new.exe".
        m_path = "/update/" + std::string(info->name()) + "/" + std::to_string(GetCurrentProcessId()) + "/new.exe";
        m_url = Widen(kel_test::HttpBase() + m_path);
    }

    // The executable is untouched and nothing was swapped.
    void ExpectUnchanged() {
        EXPECT_EQ(m_current, ReadBytes(m_exe));
        EXPECT_FALSE(Exists(UpdateOldName(m_exe)));
    }

    // Counts only logged requests since the index `since` whose raw text begins with "GET
    // <m_path>?t=", so other tests' paths never count.
    int RequestsFor(int since) {
        int n = 0;
        for (const std::string& raw : kel_test::ServerRawRequests(since))
            if (raw.find("GET " + m_path + "?t=") == 0) ++n;
        return n;
    }

    kel_test::ScratchDir m_dir;
    std::wstring m_exe;
    std::wstring m_reference;
    std::string m_current;
    std::string m_path;
    std::wstring m_url;
};

TEST_F(InstallUpdateTest, CurrentExecutableMakesNoDownload) {
    ASSERT_TRUE(signing_fixtures::ServeBytes(m_path, 200, ReadBytes(Fixture(L"signed_a2.exe"))));
    int since = kel_test::ServerLogCount();
    // The manifest's digest is the current executable's own, so the update must stop before
    // downloading although the server holds another file.
    UpdateManifest manifest{m_url, Md5OfFile(m_exe)};
    EXPECT_EQ(UPDATE_CURRENT, InstallUpdate(manifest, m_exe, m_reference));
    EXPECT_EQ(0, RequestsFor(since));
    ExpectUnchanged();
    EXPECT_FALSE(Exists(UpdateTempName(m_exe)));
}

TEST_F(InstallUpdateTest, SignedReplacementIsSwappedIn) {
    std::string replacement = ReadBytes(Fixture(L"signed_a2.exe"));
    ASSERT_TRUE(signing_fixtures::ServeBytes(m_path, 200, replacement));
    int since = kel_test::ServerLogCount();
    // The digest is that of the served file, so the MD5 check and then the signer check both pass.
    UpdateManifest manifest{m_url, Md5OfFile(Fixture(L"signed_a2.exe"))};
    EXPECT_EQ(UPDATE_INSTALLED, InstallUpdate(manifest, m_exe, m_reference));
    EXPECT_EQ(1, RequestsFor(since)) << "one download, with the time-stamp query";
    // The whole request line: one time stamp of twelve digits, nothing after it.
    std::vector<std::string> lines;
    // Keeps just the request line of each matching request, cut at its first "\r\n".
    for (const std::string& raw : kel_test::ServerRawRequests(since))
        if (raw.find("GET " + m_path) == 0) lines.push_back(raw.substr(0, raw.find("\r\n")));
    ASSERT_EQ(1u, lines.size());
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("GET " + m_path + "\\?t=[0-9]{12} HTTP/1\\.1")))
        << lines[0];
    EXPECT_EQ(replacement, ReadBytes(m_exe));
    // The previous executable survives under UpdateOldName after the swap.
    EXPECT_EQ(m_current, ReadBytes(UpdateOldName(m_exe)));
    EXPECT_FALSE(Exists(UpdateTempName(m_exe)));
}

TEST_F(InstallUpdateTest, RejectedReplacementChangesNothing) {
    struct Case {
        const char* name;
        int status;
        const wchar_t* served;  // fixture served, or null for a short text body
        bool upperCaseMd5;
        UpdateResult expected;
    } cases[] = {
        {"not found", 404, L"signed_a2.exe", false, UPDATE_DOWNLOAD_FAILED},
        {"server error", 500, nullptr, false, UPDATE_DOWNLOAD_FAILED},
        {"MD5 in upper case", 200, L"signed_a2.exe", true, UPDATE_BAD_MD5},
        {"unsigned", 200, L"unsigned.exe", false, UPDATE_BAD_SIGNATURE},
        {"foreign signer", 200, L"signed_b.exe", false, UPDATE_BAD_SIGNATURE},
        {"same subject, untrusted CA", 200, L"signed_rogue.exe", false, UPDATE_BAD_SIGNATURE},
        {"changed after signing", 200, L"tampered.exe", false, UPDATE_BAD_SIGNATURE},
    };
    std::wstring wantedMd5 = Md5OfFile(Fixture(L"signed_a2.exe"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null fixture serves the text "broken"; with status 500 it never needs to pass any
        // check.
        std::string body = c.served ? ReadBytes(Fixture(c.served)) : std::string("broken");
        ASSERT_TRUE(signing_fixtures::ServeBytes(m_path, c.status, body));
        // For the text body the manifest names the real replacement's digest, so the failure can
        // come only from the status.
        UpdateManifest manifest{m_url, c.served ? Md5OfFile(Fixture(c.served)) : wantedMd5};
        // CharUpperW upper-cases the whole null-terminated digest in place; UPDATE_BAD_MD5 shows
        // the digest comparison does not ignore case.
        if (c.upperCaseMd5) CharUpperW(&manifest.md5[0]);
        EXPECT_EQ(c.expected, InstallUpdate(manifest, m_exe, m_reference));
        ExpectUnchanged();
    }
    // An unreachable server.
    UpdateManifest manifest{L"http://127.0.0.1:1/new.exe", wantedMd5};
    EXPECT_EQ(UPDATE_DOWNLOAD_FAILED, InstallUpdate(manifest, m_exe, m_reference));
    ExpectUnchanged();
}

TEST_F(InstallUpdateTest, FailedRenameKeepsTheExecutable) {
    ASSERT_TRUE(signing_fixtures::ServeBytes(m_path, 200, ReadBytes(Fixture(L"signed_a2.exe"))));
    UpdateManifest manifest{m_url, Md5OfFile(Fixture(L"signed_a2.exe"))};
    // A folder in the way of the previous executable's name: the first rename fails.
    ASSERT_TRUE(CreateDirectoryW(UpdateOldName(m_exe).c_str(), nullptr));
    EXPECT_EQ(UPDATE_SWAP_FAILED, InstallUpdate(manifest, m_exe, m_reference));
    EXPECT_EQ(m_current, ReadBytes(m_exe));
    // Removes the folder made above once the checks are done.
    RemoveDirectoryW(UpdateOldName(m_exe).c_str());
}
