/*
 * Shared helpers for the test programs: they talk to the local test HTTP server through libcurl,
 * manage scratch folders and files, re-run this executable as a registered child, pump messages
 * and find child processes. HttpGet and HttpPost both go through Request. ScriptAnswer builds its
 * JSON with JsonString, and ServerRawRequests picks strings out of the server's log with
 * ReadJsonString. The child and early-main registries are function-local statics, so registrations
 * made by static initializers in other files find them already built. StartChild starts this
 * program with --kel-child=<name>, and RunChildIfAsked in that new process looks the name up and
 * runs the function.
 */
#include "test_env.h"

#include <winsock2.h>
#include <windows.h>

#include <tlhelp32.h>

#include <curl/curl.h>

#include <cstdlib>
#include <map>
#include <mutex>

namespace kel_test {

int HttpPort() {
    // Unset gives 0, and so does a value that is not a number, so KEL_REQUIRE_HTTP_SERVER skips
    // the test in both cases.
    const char* v = std::getenv("KEL_TEST_HTTP_PORT");
    return v ? std::atoi(v) : 0;
}

std::string HttpBase() { return "http://127.0.0.1:" + std::to_string(HttpPort()); }

namespace {

// libcurl's write callback: returning the full size*count takes every byte, and any other value
// would make libcurl abort the transfer.
size_t AppendBody(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// A null post makes a GET, a body makes a POST. ok means only that the transfer completed, so a
// 404 answer still has ok true, with status 404.
HttpResult Request(const std::string& url, const std::string* post) {
    HttpResult r;
    CURL* curl = curl_easy_init();
    if (!curl) return r;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 5L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    if (post) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post->c_str());
        // The size is given explicitly, so a body with NUL bytes is sent whole rather than cut at
        // the first NUL.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(post->size()));
    }
    if (curl_easy_perform(curl) == CURLE_OK) {
        r.ok = true;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
    }
    curl_easy_cleanup(curl);
    return r;
}

std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Reads the JSON string that starts at s[i] (at the opening quote); enough for the server's log.
std::string ReadJsonString(const std::string& s, size_t& i) {
    std::string out;
    for (++i; i < s.size() && s[i] != '"'; ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        char e = s[++i];
        switch (e) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned cp = std::stoul(s.substr(i + 1, 4), nullptr, 16);
                i += 4;
                if (cp < 0x80) {
                    out += static_cast<char>(cp);
                } else if (cp < 0x800) {
                    out += static_cast<char>(0xC0 | (cp >> 6));
                    out += static_cast<char>(0x80 | (cp & 0x3F));
                } else {
                    out += static_cast<char>(0xE0 | (cp >> 12));
                    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                    out += static_cast<char>(0x80 | (cp & 0x3F));
                }
                break;
            }
            default: out += e;
        }
    }
    // Steps past the closing quote, leaving i just after the string for the caller.
    ++i;
    return out;
}

}  // namespace

HttpResult HttpGet(const std::string& url) { return Request(url, nullptr); }
HttpResult HttpPost(const std::string& url, const std::string& body) { return Request(url, &body); }

int ServerLogCount() {
    HttpResult r = HttpGet(HttpBase() + "/_/count");
    // -1 when the server cannot be reached, so it is not taken for an empty log.
    return r.ok ? std::atoi(r.body.c_str()) : -1;
}

std::vector<std::string> ServerRawRequests(int since) {
    std::vector<std::string> out;
    HttpResult r = HttpGet(HttpBase() + "/_/log?since=" + std::to_string(since));
    if (!r.ok) return out;
    // Relies on the server writing exactly one space after the colon.
    const std::string key = "\"raw\": ";
    for (size_t pos = r.body.find(key); pos != std::string::npos; pos = r.body.find(key, pos)) {
        size_t i = pos + key.size();
        out.push_back(ReadJsonString(r.body, i));
        // The search resumes after the string just read, so a "raw": inside a request's own text
        // is never taken for a key.
        pos = i;
    }
    return out;
}

bool ScriptAnswer(const std::string& path, int status, const std::vector<std::string>& headers,
                  const std::string& body) {
    std::string json = "{\"path\": " + JsonString(path) + ", \"status\": " + std::to_string(status) +
                       ", \"body\": " + JsonString(body) + ", \"headers\": {";
    for (size_t i = 0; i < headers.size(); ++i) {
        // A header without a colon becomes a name with an empty value. Spaces after the colon are
        // dropped, so "Content-Type: text/html" gives name "Content-Type" and value "text/html".
        size_t colon = headers[i].find(':');
        std::string name = headers[i].substr(0, colon);
        std::string value = colon == std::string::npos ? "" : headers[i].substr(colon + 1);
        while (!value.empty() && value[0] == ' ') value.erase(0, 1);
        json += (i ? ", " : "") + JsonString(name) + ": " + JsonString(value);
    }
    json += "}}";
    HttpResult r = HttpPost(HttpBase() + "/_/script", json);
    // The answer counts as registered only when the transfer completed and the server replied 200.
    return r.ok && r.status == 200;
}

namespace {
EarlyMain& EarlyMainSlot() {
    static EarlyMain fn = nullptr;
    return fn;
}
}  // namespace

bool SetEarlyMain(EarlyMain fn) {
    EarlyMainSlot() = fn;
    return true;
}

// -1 when no early main is set, and main then goes on to the children and tests.
int RunEarlyMain() { return EarlyMainSlot() ? EarlyMainSlot()() : -1; }

void MarkStarted() {
    const char* marker = std::getenv("KEL_TEST_START_MARKER");
    if (!marker || !*marker) return;
    HANDLE h = CreateFileA(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    // Removed after writing, so processes started from here inherit no marker and cannot write it
    // too.
    SetEnvironmentVariableA("KEL_TEST_START_MARKER", nullptr);
}

ScratchDir::ScratchDir() {
    wchar_t tmp[MAX_PATH];
    DWORD n = GetTempPathW(MAX_PATH, tmp);
    std::wstring base(tmp, n);
    // GetTempPathW ends with a backslash; dropping it leaves exactly one separator after the join
    // below.
    if (!base.empty() && base.back() == L'\\') base.pop_back();
    // Each name combines the process id with a counter shared by every ScratchDir in the process.
    // A name that already exists, for example one left behind by an earlier process with the same
    // id, moves on to the next number; any other error ends the loop.
    static LONG counter = 0;
    for (;;) {
        m_path = base + L"\\kel_test_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                 std::to_wstring(InterlockedIncrement(&counter));
        if (CreateDirectoryW(m_path.c_str(), nullptr)) break;
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
}

ScratchDir::~ScratchDir() { RemoveTree(m_path); }

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    // For empty bytes no write is made, and written stays 0, which equals the size, so an empty
    // file counts as success.
    BOOL ok = bytes.empty() || WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
    return ok && written == bytes.size();
}

bool ReadFileBytes(const std::wstring& path, std::string* bytes) {
    // A test that polls a file must not keep the program under test from deleting it meanwhile.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bytes->clear();
    char buf[65536];
    DWORD got = 0;
    bool ok = true;
    while ((ok = ReadFile(h, buf, sizeof buf, &got, nullptr)) && got > 0) bytes->append(buf, got);
    CloseHandle(h);
    return ok;
}

bool RemoveTree(const std::wstring& path) {
    // Only a folder below a drive's root: an empty or relative path would name the current folder or the
    // root of the current drive.
    bool absolute = path.size() > 3 && iswalpha(path[0]) && path[1] == L':' && path[2] == L'\\';
    if (!absolute) return false;
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &fd);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = fd.cFileName;
            // Subfolders are emptied recursively. Read-only files are reset to normal first, since
            // a read-only file cannot be deleted. Failures inside are ignored, and only the final
            // RemoveDirectoryW decides the result, which is false if anything was left.
            if (name == L"." || name == L"..") continue;
            std::wstring full = path + L"\\" + name;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(full);
            } else {
                SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(full.c_str());
            }
        } while (FindNextFileW(find, &fd));
        FindClose(find);
    }
    return RemoveDirectoryW(path.c_str()) != 0;
}

namespace {
std::map<std::string, ChildMain>& Children() {
    static std::map<std::string, ChildMain> children;
    return children;
}
}  // namespace

bool RegisterChild(const char* name, ChildMain fn) {
    // A second registration under the same name replaces the first.
    Children()[name] = std::move(fn);
    return true;
}

std::wstring ExecutablePath() {
    wchar_t buf[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(sizeof buf / sizeof buf[0]));
    return std::wstring(buf, n);
}

std::wstring ExecutableDir() {
    std::wstring p = ExecutablePath();
    size_t slash = p.find_last_of(L"\\/");
    // Cuts at the last slash of either kind; a bare file name gives ".".
    return slash == std::wstring::npos ? L"." : p.substr(0, slash);
}

void* StartChild(const std::string& name, const std::wstring& args) {
    // The executable path is quoted so spaces in it survive; args are appended as given, so the
    // caller quotes them.
    std::wstring cmd = L"\"" + ExecutablePath() + L"\" --kel-child=" + std::wstring(name.begin(), name.end());
    if (!args.empty()) cmd += L" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return nullptr;
    // Only the process handle is kept, and the caller must close it.
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

int WaitChild(void* process, unsigned timeoutMs) {
    if (WaitForSingleObject(process, timeoutMs) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return static_cast<int>(code);
}

// Called by main before GoogleTest: runs a registered child when asked to; returns -1 otherwise.
int RunChildIfAsked() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return -1;
    int result = -1;
    for (int i = 1; i < argc; ++i) {
        std::wstring a = argv[i];
        const std::wstring prefix = L"--kel-child=";
        // Only the first --kel-child= argument counts, and the arguments after it go to the
        // function. An unregistered name ends with 127.
        if (a.compare(0, prefix.size(), prefix) != 0) continue;
        std::string name(a.begin() + prefix.size(), a.end());
        auto it = Children().find(name);
        if (it == Children().end()) {
            result = 127;
            break;
        }
        std::vector<std::wstring> rest(argv + i + 1, argv + argc);
        result = it->second(rest);
        break;
    }
    LocalFree(argv);
    return result;
}

bool PumpMessagesUntil(const std::function<bool()>& done, unsigned long timeoutMs, int* quits) {
    DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > timeoutMs) return false;
        // Sleeps up to 10 ms until input arrives, so the loop does not spin and done() is checked
        // again about every 10 ms.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                if (quits) ++*quits;
                continue;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return true;
}

unsigned long long ProcessStartTime(void* process) {
    FILETIME created, exited, kernel, user;
    if (!process || !GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    // The two FILETIME halves are joined into one 64-bit count of 100-ns intervals, so two start
    // times compare as plain numbers.
    return (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

std::vector<unsigned long> ChildProcessIds(unsigned long parent, unsigned long long parentStart,
                                           const wchar_t* exeName) {
    std::vector<unsigned long> ids;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return ids;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL ok = Process32FirstW(snap, &entry); ok; ok = Process32NextW(snap, &entry)) {
        if (entry.th32ParentProcessID != parent || (exeName && _wcsicmp(entry.szExeFile, exeName) != 0)) continue;
        // One that began before the parent is an older process's child (ended or not, 0 when unreadable).
        HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        const unsigned long long start = ProcessStartTime(p);
        if (p) CloseHandle(p);
        // Filters only when both times are known: a child that began at 100 with a parent start of
        // 200 is dropped, while a child whose time is unreadable is kept.
        if (parentStart && start && start < parentStart) continue;
        ids.push_back(entry.th32ProcessID);
    }
    CloseHandle(snap);
    return ids;
}

std::vector<unsigned long> ChildProcessesNamed(const wchar_t* exeName, unsigned long parent) {
    // 0 stands for this process.
    if (parent == 0) parent = GetCurrentProcessId();
    HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parent);
    const unsigned long long start = ProcessStartTime(p);
    if (p) CloseHandle(p);
    return ChildProcessIds(parent, start, exeName);
}

}  // namespace kel_test
