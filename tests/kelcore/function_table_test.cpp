/*
 * Tests the table of external functions that the browser process publishes to its renderers.
 * RegisterExternalFunction fills g_externalFunctions. SerialiseFunctionTable and
 * ParseFunctionTable turn it into and back from a block made of a 32-bit count and name/object
 * pairs, each ending in a zero byte, and WriteFunctionTable and ReadFunctionTable move that block
 * through a shared mapping. The mapping's name lives in the global g_functionTableName, so each
 * test sets it and calls CloseFunctionTable before it relies on a fresh mapping. Cross-process
 * tests start a child of this executable that opens the table by name. Neither side touches the
 * block while another holder keeps the mutex named after the table with "_Guard" appended.
 */
#include "function_table.h"

#include "bridge_memory.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "test_env.h"

namespace {

// Names the table after a process id, so that a child given that id opens the same mapping; 260 is
// the buffer's capacity in wide characters.
void NameTableFor(DWORD pid) {
    swprintf(g_functionTableName, 260, L"%d_%ls", static_cast<int>(pid), L"BrowserAndRenderExternalMapView");
}

TEST(FunctionTable, RegistrationRules) {
    g_externalFunctions.clear();
    RegisterExternalFunction("setProxy", "window");
    RegisterExternalFunction("setPacProxy", "window");
    RegisterExternalFunction("pageReload", "window");
    RegisterExternalFunction("setProxy", "tools");  // first registration decides
    // A null object becomes "window", while an empty one is stored as the empty string.
    RegisterExternalFunction("onNull", nullptr);
    RegisterExternalFunction("onEmpty", "");
    // "setProxy" keeps the "window" it got first.
    ExternalFunctionTable expected = {{"pageReload", "window"}, {"setPacProxy", "window"}, {"setProxy", "window"},
                                      {"onNull", "window"},     {"onEmpty", ""}};
    EXPECT_EQ(expected, g_externalFunctions);
}

TEST(FunctionTable, BuiltInsSerialiseTo57Bytes) {
    ExternalFunctionTable table = {{"setProxy", "window"}, {"setPacProxy", "window"}, {"pageReload", "window"}};
    std::vector<unsigned char> block(kFunctionTableSize, 0xEE);
    EXPECT_EQ(3, SerialiseFunctionTable(table, block.data(), block.size()));
    // Pairs come out ordered by name: 4 + "pageReload\0" 11 + "window\0" 7 + "setPacProxy\0" 12 +
    // 7 + "setProxy\0" 9 + 7 = 57.
    const char expected[] = "\x03\x00\x00\x00pageReload\0window\0setPacProxy\0window\0setProxy\0window";
    ASSERT_EQ(57u, sizeof expected);  // the literal's own terminator is the last entry's zero byte
    EXPECT_EQ(0, memcmp(expected, block.data(), 57));
    // Every byte past the last entry is zeroed, not left as 0xEE.
    for (size_t i = 57; i < block.size(); ++i) ASSERT_EQ(0, block[i]) << i;
}

TEST(FunctionTable, OrderIsBytewiseUnsigned) {
    ExternalFunctionTable table = {{"b", "w"}, {"ab", "w"}, {"a", "w"}, {"\xC3\xA9", "w"}, {"Z", "w"}};
    std::vector<unsigned char> block(256);
    SerialiseFunctionTable(table, block.data(), block.size());
    // Bytewise unsigned order: 'Z' (0x5A) comes before 'a' (0x61), "a" comes before "ab", and the
    // UTF-8 lead byte 0xC3 sorts after every ASCII name.
    const char expected[] = "\x05\x00\x00\x00Z\0w\0a\0w\0ab\0w\0b\0w\0\xC3\xA9\0w";
    EXPECT_EQ(0, memcmp(expected, block.data(), sizeof expected));
}

TEST(FunctionTable, ParserNeverReadsPastTheBlock) {
    // A count far larger than the entries, and a block whose last name has no terminator.
    std::vector<unsigned char> block(32, 0);
    int32_t huge = 1000000;
    memcpy(block.data(), &huge, 4);
    memcpy(block.data() + 4, "fn\0obj\0", 7);
    memset(block.data() + 11, 'x', block.size() - 11);
    std::map<std::string, std::string> out;
    // The count claims a million entries, but only "fn"/"obj" is complete; the run of 'x' with no
    // zero byte yields nothing.
    ParseFunctionTable(block.data(), block.size(), out);
    EXPECT_EQ((std::map<std::string, std::string>{{"fn", "obj"}}), out);

    std::vector<unsigned char> zero(64, 0);
    out.clear();
    // A count of zero yields no entries.
    ParseFunctionTable(zero.data(), zero.size(), out);
    EXPECT_TRUE(out.empty());
}

TEST(FunctionTable, WriterStopsAtTheEndOfTheBlock) {
    ExternalFunctionTable table;
    for (int i = 0; i < 100; ++i) table.emplace("function" + std::to_string(1000 + i), "window");
    // 63 bytes: 4 + 2 × 20 = 44 fits, but a third entry would need 64.
    std::vector<unsigned char> block(4 + 3 * 20 - 1);  // entries take 12+1+6+1 = 20 bytes: two fit, three do not
    EXPECT_EQ(2, SerialiseFunctionTable(table, block.data(), block.size()));
    std::map<std::string, std::string> back;
    ParseFunctionTable(block.data(), block.size(), back);
    EXPECT_EQ(2u, back.size());
}

// A renderer process: opens the browser process's table by name and reports what it read.
KEL_TEST_CHILD(read_function_table) {
    // The exit code is 100 when arguments are missing, 101 when the result file cannot be written,
    // and otherwise the number of functions read.
    if (args.size() < 2) return 100;
    NameTableFor(static_cast<DWORD>(std::stoul(args[0])));
    std::map<std::string, std::string> functions;
    ReadFunctionTable(functions);
    std::string text;
    // The map yields names in sorted order, so the text can be compared with a fixed string.
    for (const auto& f : functions) text += f.first + "=" + f.second + ";";
    return kel_test::WriteFileBytes(args[1], text) ? static_cast<int>(functions.size()) : 101;
}

std::string ReadInChild(const kel_test::ScratchDir& dir) {
    std::wstring out = dir.file(L"table.txt");
    // Without this, a file left by an earlier child could be taken as this child's answer.
    DeleteFileW(out.c_str());
    void* child = kel_test::StartChild("read_function_table",
                                       std::to_wstring(GetCurrentProcessId()) + L" \"" + out + L"\"");
    EXPECT_NE(nullptr, child);
    if (!child) return "";
    // A negative result from WaitChild means the child did not end in time.
    EXPECT_GE(kel_test::WaitChild(child, 20000), 0);
    CloseHandle(child);
    std::string text;
    kel_test::ReadFileBytes(out, &text);
    return text;
}

TEST(FunctionTable, RenderersSeeEachRewrite) {
    kel_test::ScratchDir dir;
    NameTableFor(GetCurrentProcessId());
    // Drops any mapping an earlier test left open, so the first child finds no table at all.
    CloseFunctionTable();
    g_externalFunctions.clear();
    // Before the browser process publishes anything, a renderer binds nothing.
    EXPECT_EQ("", ReadInChild(dir));

    RegisterExternalFunction("setProxy", nullptr);
    RegisterExternalFunction("pageReload", nullptr);
    ASSERT_EQ(1, WriteFunctionTable());
    ASSERT_NE(nullptr, g_functionTableView);
    EXPECT_EQ("pageReload=window;setProxy=window;", ReadInChild(dir));

    // A registration reaches renderers with the next rewrite, not before.
    RegisterExternalFunction("isReady", "game");
    EXPECT_EQ("pageReload=window;setProxy=window;", ReadInChild(dir));
    WriteFunctionTable();
    EXPECT_EQ("isReady=game;pageReload=window;setProxy=window;", ReadInChild(dir));
    CloseFunctionTable();
}

// Another process's mapping of a smaller size under the table's name.
class PlantedMapping {
public:
    // Creates page-file-backed memory of the given size under the current table name; a view size
    // of 0 maps the whole section.
    explicit PlantedMapping(DWORD size) {
        m_mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, g_functionTableName);
        m_view = m_mapping ? static_cast<unsigned char*>(MapViewOfFile(m_mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0))
                           : nullptr;
    }
    ~PlantedMapping() {
        if (m_view) UnmapViewOfFile(m_view);
        if (m_mapping) CloseHandle(m_mapping);
    }
    unsigned char* View() const { return m_view; }

private:
    HANDLE m_mapping = nullptr;
    unsigned char* m_view = nullptr;
};

TEST(FunctionTable, SmallerMappingUnderTheNameIsNeverOverrun) {
    swprintf(g_functionTableName, 260, L"kel_small_table_%lu", GetCurrentProcessId());
    CloseFunctionTable();
    PlantedMapping planted(4096);
    ASSERT_NE(nullptr, planted.View());
    size_t real = MappedViewSize(planted.View());
    // The view is rounded up to whole pages yet stays below kFunctionTableSize, so a writer that
    // assumed the full table size would run past it.
    ASSERT_GE(real, 4096u);
    ASSERT_LT(real, static_cast<size_t>(kFunctionTableSize));

    // The writer fills what the view holds and stops there.
    g_externalFunctions.clear();
    // 400 entries of 20 bytes each are far more than the view holds.
    for (int i = 0; i < 400; ++i) RegisterExternalFunction(("function" + std::to_string(1000 + i)).c_str(), nullptr);
    ASSERT_EQ(1, WriteFunctionTable());
    int32_t count;
    memcpy(&count, planted.View(), 4);
    // For example, with real = 4096, (4096 − 4) / 20 = 204 entries.
    EXPECT_EQ(static_cast<int32_t>((real - 4) / 20), count);  // "functionNNNN\0window\0" is 20 bytes
    EXPECT_EQ(0, memcmp(planted.View() + 4, "function1000\0window\0function1001", 33));
    CloseFunctionTable();

    // A reader of a view with a huge count and no zero byte anywhere takes what it holds and stops at its end.
    memset(planted.View(), 'x', real);
    int32_t huge = 0x7FFFFFFF;
    memcpy(planted.View(), &huge, 4);
    memcpy(planted.View() + 4, "fn\0obj\0", 7);
    std::map<std::string, std::string> functions;
    // Opens the planted mapping under the same name; it returns 1 and takes the single complete
    // pair.
    ASSERT_EQ(1, ReadFunctionTable(functions));
    EXPECT_EQ((std::map<std::string, std::string>{{"fn", "obj"}}), functions);
    CloseFunctionTable();
    g_externalFunctions.clear();
}

TEST(FunctionTable, NeitherSideTouchesTheBlockWithoutItsGuard) {
    kel_test::ScratchDir dir;
    NameTableFor(GetCurrentProcessId());
    CloseFunctionTable();
    g_externalFunctions.clear();
    RegisterExternalFunction("setProxy", nullptr);
    ASSERT_EQ(1, WriteFunctionTable());
    ASSERT_NE(nullptr, g_functionTableView);
    // Keeps the first 64 bytes to show later that a write blocked by the guard changed nothing.
    std::vector<unsigned char> before(static_cast<const unsigned char*>(g_functionTableView),
                                      static_cast<const unsigned char*>(g_functionTableView) + 64);

    // Someone holds the guard past the wait of both sides.
    std::wstring guardName = std::wstring(g_functionTableName) + L"_Guard";
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr), release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread holder([&] {
        // Uses the table guard's name, so while this thread owns it both the writer and the reader
        // give up after their wait.
        HANDLE guard = CreateMutexW(nullptr, FALSE, guardName.c_str());
        WaitForSingleObject(guard, INFINITE);
        SetEvent(held);
        WaitForSingleObject(release, 30000);
        ReleaseMutex(guard);
        CloseHandle(guard);
    });
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(held, 10000));
    RegisterExternalFunction("pageReload", nullptr);
    // The write still returns 1 after its wait runs out, but it leaves the block as it was.
    EXPECT_EQ(1, WriteFunctionTable());
    EXPECT_EQ(0, memcmp(before.data(), g_functionTableView, before.size()));  // not written without the guard
    std::map<std::string, std::string> functions;
    EXPECT_EQ(1, ReadFunctionTable(functions));
    EXPECT_TRUE(functions.empty());  // not read without it either: an empty table
    SetEvent(release);
    holder.join();

    // With the guard free again both go on as before.
    EXPECT_EQ(1, WriteFunctionTable());
    // The registration of "pageReload", held back while the guard was taken, is visible now.
    ReadFunctionTable(functions);
    EXPECT_EQ((std::map<std::string, std::string>{{"pageReload", "window"}, {"setProxy", "window"}}), functions);
    CloseHandle(held);
    CloseHandle(release);
    CloseFunctionTable();
    g_externalFunctions.clear();
}

}  // namespace
