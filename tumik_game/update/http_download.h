// Blocking HTTP downloads over libcurl, and one asynchronous wrapper on a detached worker thread.
#pragma once

#include <cstddef>
#include <string>

// Once at program start, before any thread downloads: libcurl's global set-up is not thread-safe.
void InitDownloads();

// Appends "?t=" and the local time as "%04d%02d%02d%02d%02d" (always "?t=", even after an existing query).
void AppendTimeStamp(std::wstring& url);

// GET into a file (created or truncated); true only for a complete transfer ending in status 200.
bool DownloadToFile(std::wstring url, std::wstring path);
// GET appended to body; true only for a complete transfer ending in status 200.
bool DownloadToString(std::wstring url, std::string& body);

// A body held in memory larger than this fails the download.
constexpr size_t kMaxDownloadBody = 16 * 1024 * 1024;

size_t FileWriteCallback(char* data, size_t size, size_t count, void* file);
size_t StringWriteCallback(char* data, size_t size, size_t count, void* body);

typedef void (*DownloadCallback)(std::wstring url, std::wstring textOrPath, int ok);

struct DownloadTask {
    std::wstring url;
    std::wstring targetPath;  // empty: into memory
    DownloadCallback callback;
};

// Starts a worker thread for one in-memory download; the callback runs on that thread.
void DownloadAsync(const std::wstring& url, DownloadCallback callback);
unsigned __stdcall DownloadThreadProc(void* task);
