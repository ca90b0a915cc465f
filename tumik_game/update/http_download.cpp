/*
 * Wraps libcurl easy handles for one-shot GET requests. Each download appends a minute-resolution
 * time stamp to the URL, creates its own handle, and runs Perform with a write callback that
 * either streams into a FILE or appends to a string capped at kMaxDownloadBody. The handle is
 * freed afterwards. DownloadAsync hands a heap DownloadTask to a detached thread, where
 * DownloadThreadProc downloads, calls the callback on that thread and deletes the task.
 * InitDownloads must run before any download starts.
 */
#include "http_download.h"

#include <winsock2.h>
#include <windows.h>
#include <process.h>

#include <curl/curl.h>

#include <cstdio>
#include <mutex>
#include <vector>

namespace {

std::string ToThreadAnsi(const std::wstring& text) {
    if (text.empty()) return std::string();
    // A length of -1 makes n include the terminator. Building the result from buf.data() stops at
    // the first zero.
    int n = WideCharToMultiByte(CP_THREAD_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::vector<char> buf(static_cast<size_t>(n), 0);
    WideCharToMultiByte(CP_THREAD_ACP, 0, text.c_str(), -1, buf.data(), n, nullptr, nullptr);
    return std::string(buf.data());
}

std::wstring FromThreadAnsi(const std::string& text) {
    const char* s = text.c_str();  // up to the first zero byte
    if (!*s) return std::wstring();
    int n = MultiByteToWideChar(CP_THREAD_ACP, 0, s, -1, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::vector<wchar_t> buf(static_cast<size_t>(n), 0);
    if (MultiByteToWideChar(CP_THREAD_ACP, 0, s, -1, buf.data(), n) <= 0) return std::wstring();
    return std::wstring(buf.data());
}

// Runs one GET with the options every download uses; the write callback and its target are the caller's.
bool Perform(CURL* curl, const std::wstring& url, curl_write_callback write, void* target) {
    // libcurl copies string options, so narrow only needs to live through the curl_easy_setopt
    // call.
    std::string narrow = ToThreadAnsi(url);
    curl_easy_setopt(curl, CURLOPT_URL, narrow.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, target);
    // Redirects are followed, so the status checked below belongs to the final response.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    // Only the connection phase is limited, to 10 seconds; no limit is set on the transfer itself.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    bool ok = false;
    if (curl_easy_perform(curl) == CURLE_OK) {
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        // Any other status, such as 404, gives false even though its body has already gone to the
        // callback's target.
        ok = code == 200;
    }
    return ok;
}

}  // namespace

void InitDownloads() {
    static std::once_flag once;
    // call_once makes repeated calls harmless.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

void AppendTimeStamp(std::wstring& url) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    wchar_t stamp[32];
    // Twelve digits of year, month, day, hour and minute, so requests made within the same minute
    // share one URL.
    swprintf(stamp, sizeof stamp / sizeof stamp[0], L"%04d%02d%02d%02d%02d", t.wYear, t.wMonth, t.wDay, t.wHour,
             t.wMinute);
    url += L"?t=";
    url += stamp;
}

size_t FileWriteCallback(char* data, size_t size, size_t count, void* file) {
    // A short write (a full disk) must fail the transfer, not leave a truncated file that reports success.
    return fwrite(data, size, count, static_cast<FILE*>(file)) * size;
}

size_t StringWriteCallback(char* data, size_t size, size_t count, void* body) {
    size_t bytes = size * count;
    auto* s = static_cast<std::string*>(body);
    // With a null target the data is dropped but still reported as consumed, so the transfer
    // continues.
    if (!s) return bytes;
    // Returning anything other than the byte count makes libcurl abort with a write error.
    if (s->size() + bytes > kMaxDownloadBody) return 0;  // too large to hold: fails the transfer
    s->append(data, bytes);
    return bytes;
}

bool DownloadToFile(std::wstring url, std::wstring path) {
    AppendTimeStamp(url);
    CURL* curl = curl_easy_init();
    if (!curl) return false;
    // "wb" creates or truncates the file. A failed download leaves whatever part was already
    // written.
    FILE* file = _wfopen(path.c_str(), L"wb");
    if (!file) {
        curl_easy_cleanup(curl);
        return false;
    }
    bool ok = Perform(curl, url, FileWriteCallback, file);
    curl_easy_cleanup(curl);
    if (fclose(file) != 0) ok = false;  // buffered bytes that could not be written
    return ok;
}

bool DownloadToString(std::wstring url, std::string& body) {
    AppendTimeStamp(url);
    CURL* curl = curl_easy_init();
    if (!curl) return false;
    bool ok = Perform(curl, url, StringWriteCallback, &body);
    curl_easy_cleanup(curl);
    return ok;
}

unsigned __stdcall DownloadThreadProc(void* param) {
    auto* task = static_cast<DownloadTask*>(param);
    // An empty targetPath selects the in-memory path.
    if (task->targetPath.empty()) {
        std::string body;
        bool ok = DownloadToString(task->url, body);
        // The body is converted even on failure, so the callback may receive partial text or an
        // error page with ok 0.
        std::wstring text = FromThreadAnsi(body);
        if (task->callback) task->callback(task->url, text, ok ? 1 : 0);
    } else {
        bool ok = DownloadToFile(task->url, task->targetPath);
        if (task->callback) task->callback(task->url, task->targetPath, ok ? 1 : 0);
    }
    // The callback receives copies of the strings, so deleting the task afterwards leaves it
    // nothing dangling.
    delete task;
    return 0;
}

void DownloadAsync(const std::wstring& url, DownloadCallback callback) {
    // DownloadAsync always starts in-memory downloads; targetPath stays empty.
    auto* task = new DownloadTask{url, std::wstring(), callback};
    uintptr_t thread = _beginthreadex(nullptr, 0, DownloadThreadProc, task, 0, nullptr);
    if (!thread) {
        delete task;  // no thread owns it
        return;
    }
    // Closing the handle detaches the thread, and nothing waits for it to finish.
    CloseHandle(reinterpret_cast<HANDLE>(thread));
}
