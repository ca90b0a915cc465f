/*
 * Checks MD5_CTX against known digests for short strings, for lengths around the 64-byte block
 * edge and for many small updates, then checks Md5OfFile on files up to 9 MiB, on files it can't
 * open and on a pipe that breaks part way. Md5Hex is the reference path used throughout: one
 * Update, Final, then Md5DigestToHex into 32 hex characters plus a terminator.
 */
#include "update/md5.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "test_env.h"

namespace {

std::string Md5Hex(const std::string& data) {
    MD5_CTX ctx;
    ctx.Update(reinterpret_cast<const unsigned char*>(data.data()), static_cast<unsigned>(data.size()));
    unsigned char digest[16];
    ctx.Final(digest);
    char hex[33];
    Md5DigestToHex(hex, digest);
    return hex;
}

// Byte i is (7i+3) mod 256: i=0 gives 3, i=1 gives 10, i=37 gives 262 mod 256 = 6.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) & 0xff);
    return s;
}

std::string BigPattern(size_t n) {
    std::string s(n, '\0');
    // The i/4096 term shifts the sequence every 4096 bytes: i=4096 gives 536576+1, whose low byte
    // is 1 where 131*i alone would give 0.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
    return s;
}

TEST(MD5_CTX, Rfc1321Vectors) {
    const struct { const char* in; const char* digest; } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.digest, Md5Hex(c.in)) << c.in;
}

// 55 bytes plus the 0x80 pad byte and the 8-byte length fill one 64-byte block exactly; from 56 a
// second block is needed, and 63, 64, 65, 127 and 128 straddle the next block edges.
TEST(MD5_CTX, BlockBoundaryLengths) {
    const struct { size_t n; const char* digest; } cases[] = {
        {55, "52c0e574e1198de5fe3f8f11440dcb1b"}, {56, "46c9907fc908ee68b1e7b8e71286a518"},
        {63, "a62f6d59e837867693f042f5b8f5a236"}, {64, "7160b8fb5e9e4023d549c3971fbaeead"},
        {65, "70bd662e7aefbda85a0f7244167b7897"}, {127, "acce2474d6cc8302120d09c818d17ef7"},
        {128, "10b2da1a82f16d99a81a7203fe9f02cb"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.digest, Md5Hex(Pattern(c.n))) << c.n;
}

TEST(MD5_CTX, SplitUpdatesMatchOneUpdateAndFinalResets) {
    std::string data = Pattern(200);
    MD5_CTX ctx;
    // Steps of 13 split 200 bytes into 15 full chunks and a last one of 5, with chunks crossing
    // block edges.
    for (size_t i = 0; i < data.size(); i += 13) {
        size_t n = std::min<size_t>(13, data.size() - i);
        ctx.Update(reinterpret_cast<const unsigned char*>(data.data() + i), static_cast<unsigned>(n));
    }
    unsigned char digest[16];
    ctx.Final(digest);
    char hex[33];
    Md5DigestToHex(hex, digest);
    EXPECT_EQ(Md5Hex(data), hex);
    // The same object hashes again from scratch.
    ctx.Update(reinterpret_cast<const unsigned char*>("abc"), 3);
    ctx.Final(digest);
    Md5DigestToHex(hex, digest);
    EXPECT_STREQ("900150983cd24fb0d6963f7d28e17f72", hex);
}

TEST(Md5OfFile, DigestsFilesAcrossChunkSizes) {
    kel_test::ScratchDir dir;
    const struct { const wchar_t* name; std::string data; const wchar_t* digest; } cases[] = {
        {L"empty", "", L"d41d8cd98f00b204e9800998ecf8427e"},
        {L"abc", "abc", L"900150983cd24fb0d6963f7d28e17f72"},
        {L"four", BigPattern(4 * 1024 * 1024), L"e5aafbbcfed3d31567abdc65e4a32706"},
        {L"nine", BigPattern(9 * 1024 * 1024), L"8ea6d2560a0bd6fe4e0ba5ad395115b0"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(kel_test::WriteFileBytes(dir.file(c.name), c.data));
        EXPECT_EQ(c.digest, Md5OfFile(dir.file(c.name))) << c.name;
    }
}

TEST(Md5OfFile, UnreadableFilesGiveEmpty) {
    kel_test::ScratchDir dir;
    // A missing file gives an empty string, not a digest.
    EXPECT_EQ(L"", Md5OfFile(dir.file(L"missing.exe")));

    // Held open for writing by another handle: the read share mode refuses it.
    std::wstring held = dir.file(L"held");
    ASSERT_TRUE(kel_test::WriteFileBytes(held, "data"));
    HANDLE writer = CreateFileW(held.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, writer);
    EXPECT_EQ(L"", Md5OfFile(held));
    CloseHandle(writer);
    // Once the writer is closed the same file gives a full 32-character digest, so the empty
    // result came from the open being refused.
    EXPECT_EQ(32u, Md5OfFile(held).size());
}

// A pipe that delivers some bytes and then breaks: the second read fails.
DWORD WINAPI ServeThenBreak(void* pipe) {
    // ConnectNamedPipe returns false with ERROR_PIPE_CONNECTED when the client opened the pipe
    // before the call; both cases count as connected.
    if (ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
        std::string data = Pattern(1000);
        DWORD written = 0;
        WriteFile(pipe, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
        FlushFileBuffers(pipe);
    }
    // Closing the server end after 1000 bytes makes the reader's next read fail with a broken pipe
    // instead of reporting end of file.
    CloseHandle(pipe);
    return 0;
}

TEST(Md5OfFile, ReadErrorPartWayGivesEmptyNotAPartialDigest) {
    // The process id keeps pipe names of runs going on at once apart.
    std::wstring name = L"\\\\.\\pipe\\kel_md5_" + std::to_wstring(GetCurrentProcessId());
    HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536,
                                   0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, pipe);
    HANDLE server = CreateThread(nullptr, 0, ServeThenBreak, pipe, 0, nullptr);
    // Md5OfFile opens the pipe by name like a file; it gets 1000 bytes, then a failed read.
    std::wstring digest = Md5OfFile(name);
    WaitForSingleObject(server, 10000);
    CloseHandle(server);
    // The failure gives an empty string, not the digest of the 1000 bytes read so far.
    EXPECT_EQ(L"", digest);
}

}  // namespace
