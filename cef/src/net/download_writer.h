// Downloads: the item and callbacks that the download handler sees, and the writer that saves the body
// once the handler continues. Until then the body is held in memory; without Continue nothing is written.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <windows.h>

#include "include/cef_download_handler.h"

namespace cef_engine {

// Whether a navigation response becomes a download: an attachment, or a type a page can't show.
bool ShouldDownload(const std::wstring& content_disposition, const std::wstring& mime_type);
// The file name to suggest: Content-Disposition's filename* or filename, else the URL's last segment, made
// safe as a single Windows file name ("download" when nothing is left).
std::wstring SuggestedFileName(const std::wstring& content_disposition, const std::wstring& url);
// Strips folders, reserved characters and device names, so a server can't steer where a file goes.
std::wstring SanitizeFileName(const std::wstring& name);

struct DownloadInfo {
    uint32_t id = 0;
    std::wstring url;
    std::wstring originalUrl;
    std::wstring suggestedName;
    std::wstring contentDisposition;
    std::wstring mimeType;
    int64_t totalBytes = -1;  // -1: unknown
};

class DownloadWriter : public std::enable_shared_from_this<DownloadWriter> {
public:
    enum State { PENDING, IN_PROGRESS, COMPLETE, CANCELED, INTERRUPTED };
    // ui runs a task on the UI thread (false when it can't); updated is the handler's OnDownloadUpdated.
    typedef std::function<bool(std::function<void()>)> PostFn;
    typedef std::function<void(CefRefPtr<CefDownloadItem>, CefRefPtr<CefDownloadItemCallback>)> UpdatedFn;

    DownloadWriter(DownloadInfo info, PostFn ui, UpdatedFn updated);
    ~DownloadWriter();

    // The callback for OnBeforeDownload: Continue starts writing; released without it, the download is
    // cancelled and nothing is written.
    CefRefPtr<CefBeforeDownloadCallback> BeforeDownloadCallback();
    CefRefPtr<CefDownloadItem> Snapshot();

    // Network side, any thread: body bytes, then the end of the transfer.
    void OnData(const char* data, size_t size);
    void OnComplete(bool success);

    // From the callbacks.
    void Continue(const std::wstring& path, bool show_dialog);
    void Cancel();
    void Pause();
    void Resume();

    State state();
    std::wstring fullPath();
    // Where a download without a path goes: the user's Downloads folder (the temp folder without one).
    static std::wstring DefaultFolder();

private:
    void WriteLocked();  // writes what is buffered, when writing
    void FinishLocked();
    void FailLocked(State state);
    void NotifyLocked();
    CefRefPtr<CefDownloadItem> SnapshotLocked();

    std::mutex m_lock;
    DownloadInfo m_info;
    PostFn m_ui;
    UpdatedFn m_updated;
    State m_state = PENDING;
    bool m_paused = false;
    bool m_transferDone = false;
    bool m_transferOk = false;
    std::string m_buffer;
    int64_t m_received = 0;  // bytes from the network
    int64_t m_written = 0;
    std::wstring m_path;      // the final file
    std::wstring m_tempPath;  // written here, moved to m_path when complete
    HANDLE m_file = INVALID_HANDLE_VALUE;
    uint64_t m_startTick = 0;
    uint64_t m_lastNotify = 0;
};

}  // namespace cef_engine
