// Helpers every test program shares: the test HTTP server, scratch folders, child processes.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kel_test {

// Port of the HTTP server that scripts/test starts (KEL_TEST_HTTP_PORT); 0 when none runs.
int HttpPort();
// "http://127.0.0.1:<port>"; tests that need the server call GTEST_SKIP when HttpPort() is 0.
std::string HttpBase();
#define KEL_REQUIRE_HTTP_SERVER() \
    if (kel_test::HttpPort() == 0) GTEST_SKIP() << "no test HTTP server (KEL_TEST_HTTP_PORT)"

struct HttpResult {
    bool ok = false;      // transfer completed
    long status = 0;
    std::string body;
};
// Plain GET or POST through libcurl, for talking to the test server's control paths.
HttpResult HttpGet(const std::string& url);
HttpResult HttpPost(const std::string& url, const std::string& body);

// Number of requests the server has logged so far, and the raw request texts from a point on.
int ServerLogCount();
std::vector<std::string> ServerRawRequests(int since);
// Registers a scripted answer: path -> status, headers ("Name: value" lines) and body.
bool ScriptAnswer(const std::string& path, int status, const std::vector<std::string>& headers,
                  const std::string& body);

// A fresh, empty folder under the system temp folder, removed by the destructor.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::wstring& path() const { return m_path; }
    std::wstring file(const std::wstring& name) const { return m_path + L"\\" + name; }

private:
    std::wstring m_path;
};

bool WriteFileBytes(const std::wstring& path, const std::string& bytes);
bool ReadFileBytes(const std::wstring& path, std::string* bytes);
bool RemoveTree(const std::wstring& path);

// Children: a test program started with "--kel-child=<name>" runs the registered function and exits with its
// result, so a test can start real processes of its own program.
using ChildMain = std::function<int(const std::vector<std::wstring>& args)>;
bool RegisterChild(const char* name, ChildMain fn);
// Starts this program as child <name> with extra arguments; returns the process handle (caller closes) or null.
void* StartChild(const std::string& name, const std::wstring& args = L"");
// Waits for a process, returns its exit code or -1 on time-out.
int WaitChild(void* process, unsigned timeoutMs);

// Writes the empty file that KEL_TEST_START_MARKER names (set by scripts/lib/test_program for each start) and
// takes the variable out of the environment, so the programs this one starts do not write it too. The test main
// calls it first: a start that left no file ended before main.
void MarkStarted();

// A function run first in main, before the tests and children: when it returns 0 or more the program ends with
// that code. For test programs that also serve as another program's sub-process (the engine's renderers).
using EarlyMain = int (*)();
bool SetEarlyMain(EarlyMain fn);
int RunEarlyMain();

std::wstring ExecutablePath();
std::wstring ExecutableDir();

// Runs this thread's messages until done() or the time-out; false on the time-out. A WM_QUIT is taken off the
// queue and counted in quits (when given), never acted on.
bool PumpMessagesUntil(const std::function<bool()>& done, unsigned long timeoutMs, int* quits = nullptr);
// When a process began (a FILETIME as one number), 0 when that cannot be read.
unsigned long long ProcessStartTime(void* process);
// Ids of the processes that name parent as theirs and began after parentStart, the start of the process that has
// that id now (or had it, when gone): ids are used again, and a process whose parent ended long ago still names
// that parent's id, which a later process may hold. With exeName, only those of that executable
// (case-insensitive).
std::vector<unsigned long> ChildProcessIds(unsigned long parent, unsigned long long parentStart,
                                           const wchar_t* exeName = nullptr);
// Ids of the running processes that this process (or the given one) started from an executable of that name
// (case-insensitive).
std::vector<unsigned long> ChildProcessesNamed(const wchar_t* exeName, unsigned long parent = 0);

}  // namespace kel_test

#define KEL_TEST_CHILD(name)                                                                  \
    static int kel_child_##name(const std::vector<std::wstring>& args);                      \
    static const bool kel_child_reg_##name = kel_test::RegisterChild(#name, kel_child_##name); \
    static int kel_child_##name(const std::vector<std::wstring>& args)
