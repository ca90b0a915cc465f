/*
 * Saves a response body to disk as a download and helps decide whether a response is a download
 * and what its file is called. A DownloadWriter starts PENDING, collecting data from OnData in
 * memory, until Continue settles the path (the handler's, the Downloads folder or a Save As
 * dialog) and opens a ".crdownload" temp file. From then on, buffered and new data are written in
 * chunks. A successful transfer is flushed and renamed onto the final path, while failure or
 * Cancel deletes the temp file. The state is guarded by m_lock, which every *Locked method expects
 * held, and state changes and throttled progress reach the updated callback through the ui poster.
 */
#include "net/download_writer.h"

#include <shlobj.h>

#include <commdlg.h>

#include <algorithm>

#include "net/url_parts.h"
#include "common/text_util.h"

namespace cef_engine {

namespace {

// Writes go in pieces of at most 256 KiB so progress can be reported between pieces.
const size_t kWriteChunk = 256 * 1024;
// Minimum gap for progress reports only; Continue, FinishLocked and FailLocked notify regardless
// of it.
const uint64_t kNotifyEveryMs = 50;

// Maps each byte to the code point of equal value, which is ISO-8859-1 decoding, used for
// filename* values whose charset is not utf-8.
std::wstring Latin1(const std::string& s) {
    std::wstring w;
    for (unsigned char c : s) w += static_cast<wchar_t>(c);
    return w;
}

// One parameter of a Content-Disposition value ("" when absent), quotes removed.
std::wstring DispositionParam(const std::wstring& value, const std::wstring& name) {
    // The scan starts at the first ';', so the disposition type is never taken as a key; each key
    // runs from a ';' to the next '='. Example: for attachment; filename="a\"b.zip" and name
    // filename, the quoted value yields a"b.zip.
    size_t i = value.find(L';');
    while (i != std::wstring::npos) {
        size_t start = i + 1;
        size_t eq = value.find(L'=', start);
        if (eq == std::wstring::npos) return std::wstring();
        std::wstring key = AsciiLower(TrimSpace(value.substr(start, eq - start)));
        size_t vs = eq + 1;
        while (vs < value.size() && (value[vs] == L' ' || value[vs] == L'\t')) ++vs;
        std::wstring v;
        size_t next;
        // Inside quotes a backslash makes the next character literal, and the next ';' is searched
        // from the closing quote so a quoted ';' does not split the value.
        if (vs < value.size() && value[vs] == L'"') {
            size_t j = vs + 1;
            for (; j < value.size() && value[j] != L'"'; ++j) {
                if (value[j] == L'\\' && j + 1 < value.size()) ++j;
                v += value[j];
            }
            next = value.find(L';', j);
        } else {
            next = value.find(L';', vs);
            v = TrimSpace(value.substr(vs, next == std::wstring::npos ? std::wstring::npos : next - vs));
        }
        // The key is lowercased but name is compared as given, so callers must pass lowercase
        // names.
        if (key == name) return v;
        i = next;
    }
    return std::wstring();
}

// A frozen view of one download handed to the updated callback; a total or percent of -1 means
// unknown.
class DownloadItemImpl : public CefDownloadItem {
public:
    bool valid = true, inProgress = false, complete = false, canceled = false;
    int64 speed = 0, total = -1, received = 0;
    int percent = -1;
    uint32 id = 0;
    CefString fullPath, url, originalUrl, suggestedName, contentDisposition, mimeType;

    bool IsValid() override { return valid; }
    bool IsInProgress() override { return inProgress; }
    bool IsComplete() override { return complete; }
    bool IsCanceled() override { return canceled; }
    int64 GetCurrentSpeed() override { return speed; }
    int GetPercentComplete() override { return percent; }
    int64 GetTotalBytes() override { return total; }
    int64 GetReceivedBytes() override { return received; }
    CefString GetFullPath() override { return fullPath; }
    uint32 GetId() override { return id; }
    CefString GetURL() override { return url; }
    CefString GetOriginalUrl() override { return originalUrl; }
    CefString GetSuggestedFileName() override { return suggestedName; }
    CefString GetContentDisposition() override { return contentDisposition; }
    CefString GetMimeType() override { return mimeType; }

private:
    IMPLEMENT_REFCOUNTING(DownloadItemImpl);
};

// Holds a strong reference so the writer lives until the handler decides; m_used lets only the
// first of Continue or destruction act.
class BeforeDownloadCallbackImpl : public CefBeforeDownloadCallback {
public:
    explicit BeforeDownloadCallbackImpl(std::shared_ptr<DownloadWriter> writer) : m_writer(std::move(writer)) {}
    ~BeforeDownloadCallbackImpl() override {
        // Released without Continue: the download is cancelled, as CEF does.
        if (!m_used.exchange(true)) m_writer->Cancel();
    }
    void Continue(const CefString& download_path, bool show_dialog) override {
        if (m_used.exchange(true)) return;
        m_writer->Continue(download_path.ToWString(), show_dialog);
    }

private:
    std::shared_ptr<DownloadWriter> m_writer;
    std::atomic<bool> m_used{false};
    IMPLEMENT_REFCOUNTING(BeforeDownloadCallbackImpl);
};

// Holds only a weak reference, so a callback the application keeps does not keep the writer alive;
// after the writer is gone each call does nothing.
class DownloadItemCallbackImpl : public CefDownloadItemCallback {
public:
    explicit DownloadItemCallbackImpl(std::weak_ptr<DownloadWriter> writer) : m_writer(std::move(writer)) {}
    void Cancel() override {
        if (auto w = m_writer.lock()) w->Cancel();
    }
    void Pause() override {
        if (auto w = m_writer.lock()) w->Pause();
    }
    void Resume() override {
        if (auto w = m_writer.lock()) w->Resume();
    }

private:
    std::weak_ptr<DownloadWriter> m_writer;
    IMPLEMENT_REFCOUNTING(DownloadItemCallbackImpl);
};

bool FileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// "a.zip" -> "a (1).zip" while the name is taken.
std::wstring UniquePath(const std::wstring& path) {
    if (!FileExists(path) && !FileExists(path + L".crdownload")) return path;
    size_t slash = path.find_last_of(L"\\/");
    size_t dot = path.rfind(L'.');
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) dot = path.size();
    for (int i = 1; i < 1000; ++i) {
        std::wstring p = path.substr(0, dot) + L" (" + std::to_wstring(i) + L")" + path.substr(dot);
        if (!FileExists(p) && !FileExists(p + L".crdownload")) return p;
    }
    return path;
}

// The Save As dialog, from comdlg32 loaded when needed; empty when the user cancels.
std::wstring AskForPath(const std::wstring& suggested) {
    typedef BOOL(WINAPI * GetSaveFileNameFn)(LPOPENFILENAMEW);
    HMODULE dll = LoadLibraryW(L"comdlg32.dll");
    GetSaveFileNameFn fn = dll ? reinterpret_cast<GetSaveFileNameFn>(
                                     reinterpret_cast<void*>(GetProcAddress(dll, "GetSaveFileNameW")))
                               : nullptr;
    if (!fn) return std::wstring();
    wchar_t buf[MAX_PATH] = {};
    std::wstring initial = suggested.substr(0, MAX_PATH - 1);
    std::copy(initial.begin(), initial.end(), buf);
    OPENFILENAMEW ofn = {};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = GetActiveWindow();
    ofn.lpstrFile = buf;
    ofn.nMaxFile = MAX_PATH;
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    std::wstring result = fn(&ofn) ? std::wstring(buf) : std::wstring();
    FreeLibrary(dll);
    return result;
}

}  // namespace

// "attachment" counts only as a whole word, so "attachments" does not match. Otherwise the MIME
// type without parameters decides, so "text/html; charset=x" is shown, and any type outside the
// text/, image/ and listed ones is downloaded.
bool ShouldDownload(const std::wstring& content_disposition, const std::wstring& mime_type) {
    std::wstring disp = AsciiLower(TrimSpace(content_disposition));
    if (disp.compare(0, 10, L"attachment") == 0 && (disp.size() == 10 || disp[10] == L';' || disp[10] == L' '))
        return true;
    std::wstring mime = AsciiLower(TrimSpace(mime_type.substr(0, mime_type.find(L';'))));
    if (mime.empty()) return false;  // unknown: shown as a page
    if (mime.compare(0, 5, L"text/") == 0 || mime.compare(0, 6, L"image/") == 0) return false;
    static const wchar_t* const kShown[] = {L"application/javascript", L"application/x-javascript",
                                            L"application/ecmascript", L"application/json",
                                            L"application/xml",        L"application/xhtml+xml",
                                            L"application/rss+xml",    L"application/atom+xml",
                                            L"multipart/x-mixed-replace"};
    for (const wchar_t* m : kShown)
        if (mime == m) return false;
    return true;
}

// Only the last path component is kept ("dir/a.txt" becomes "a.txt"), and control and reserved
// characters become '_'.
std::wstring SanitizeFileName(const std::wstring& name) {
    std::wstring n = name;
    size_t slash = n.find_last_of(L"\\/");
    if (slash != std::wstring::npos) n = n.substr(slash + 1);
    std::wstring out;
    for (wchar_t c : n) {
        if (c < 0x20 || c == 0x7f || wcschr(L"<>:\"|?*", c)) out += L'_';
        else out += c;
    }
    while (!out.empty() && (out.back() == L'.' || out.back() == L' ')) out.pop_back();
    while (!out.empty() && (out[0] == L' ' || out[0] == L'.')) out.erase(0, 1);  // no hidden or "..": names
    // A name over 200 characters keeps an extension of up to 16 characters including its dot; a
    // 250-character name ending ".tar" becomes its first 196 characters plus ".tar".
    if (out.size() > 200) {
        size_t dot = out.rfind(L'.');
        std::wstring ext = dot != std::wstring::npos && out.size() - dot <= 16 ? out.substr(dot) : std::wstring();
        out = out.substr(0, 200 - ext.size()) + ext;
    }
    // Device names are matched on the part before the first dot, so "COM1.tar.gz" becomes
    // "_COM1.tar.gz"; an empty result becomes "download".
    std::wstring stem = AsciiLower(out.substr(0, out.find(L'.')));
    static const wchar_t* const kDevices[] = {L"con", L"prn", L"aux", L"nul", L"com1", L"com2", L"com3",
                                              L"com4", L"com5", L"com6", L"com7", L"com8", L"com9", L"lpt1",
                                              L"lpt2", L"lpt3", L"lpt4", L"lpt5", L"lpt6", L"lpt7", L"lpt8",
                                              L"lpt9"};
    for (const wchar_t* d : kDevices)
        if (stem == d) out = L"_" + out;
    return out.empty() ? L"download" : out;
}

// Tries filename* first, then filename (percent-decoded, read as UTF-8), then the last URL path
// segment, then "download". Example: filename*=UTF-8''na%C3%AFve.txt gives naïve.txt; a filename*
// without two quotes falls through.
std::wstring SuggestedFileName(const std::wstring& content_disposition, const std::wstring& url) {
    std::wstring ext = DispositionParam(content_disposition, L"filename*");
    if (!ext.empty()) {
        // charset'language'percent-encoded
        size_t q1 = ext.find(L'\''), q2 = q1 == std::wstring::npos ? q1 : ext.find(L'\'', q1 + 1);
        if (q2 != std::wstring::npos) {
            std::wstring charset = AsciiLower(ext.substr(0, q1));
            std::string bytes = PercentDecode(CefString(ext.substr(q2 + 1)).ToString());
            std::wstring decoded = charset == L"utf-8" ? CefString(bytes).ToWString() : Latin1(bytes);
            if (!decoded.empty()) return SanitizeFileName(decoded);
        }
    }
    std::wstring plain = DispositionParam(content_disposition, L"filename");
    if (!plain.empty()) {
        std::string bytes = PercentDecode(CefString(plain).ToString());
        return SanitizeFileName(CefString(bytes).ToWString());
    }
    UrlParts u = ParseUrl(CefString(url).ToString());
    if (u.valid) {
        // With no '/' the npos+1 wraps to 0 and the whole path is taken; a path ending in '/'
        // gives an empty segment and the fallback.
        std::string seg = u.path.substr(u.path.rfind('/') + 1);
        if (!seg.empty()) return SanitizeFileName(CefString(PercentDecode(seg)).ToWString());
    }
    return L"download";
}

// Speed is averaged from construction, so time spent PENDING counts.
DownloadWriter::DownloadWriter(DownloadInfo info, PostFn ui, UpdatedFn updated)
    : m_info(std::move(info)), m_ui(std::move(ui)), m_updated(std::move(updated)) {
    m_startTick = GetTickCount64();
}

// An open handle here means neither FinishLocked nor FailLocked ran.
DownloadWriter::~DownloadWriter() {
    if (m_file != INVALID_HANDLE_VALUE) {
        CloseHandle(m_file);
        DeleteFileW(m_tempPath.c_str());  // abandoned half way: no partial file stays behind
    }
}

// Each call makes a new callback holding its own strong reference.
CefRefPtr<CefBeforeDownloadCallback> DownloadWriter::BeforeDownloadCallback() {
    return new BeforeDownloadCallbackImpl(shared_from_this());
}

CefRefPtr<CefDownloadItem> DownloadWriter::Snapshot() {
    std::lock_guard<std::mutex> l(m_lock);
    return SnapshotLocked();
}

// While PENDING, received counts buffered bytes, later bytes written. Example: 1,500 of 4,000
// gives 37 percent; 2,000,000 bytes after 4,000 ms gives a speed of 500,000 bytes per second.
CefRefPtr<CefDownloadItem> DownloadWriter::SnapshotLocked() {
    CefRefPtr<DownloadItemImpl> item = new DownloadItemImpl;
    item->id = m_info.id;
    item->url = m_info.url;
    item->originalUrl = m_info.originalUrl.empty() ? m_info.url : m_info.originalUrl;
    item->suggestedName = m_info.suggestedName;
    item->contentDisposition = m_info.contentDisposition;
    item->mimeType = m_info.mimeType;
    item->total = m_info.totalBytes;
    item->fullPath = m_path;
    item->inProgress = m_state == PENDING || m_state == IN_PROGRESS;
    item->complete = m_state == COMPLETE;
    item->canceled = m_state == CANCELED;
    item->received = m_state == PENDING ? m_received : m_written;
    if (m_info.totalBytes > 0)
        item->percent = static_cast<int>(std::min<int64_t>(100, item->received * 100 / m_info.totalBytes));
    else if (m_state == COMPLETE)
        item->percent = 100;
    uint64_t ms = GetTickCount64() - m_startTick;
    item->speed = ms ? static_cast<int64>(item->received * 1000 / static_cast<int64_t>(ms)) : 0;
    return item.get();
}

// The snapshot is taken under the lock but the handler runs later through m_ui, never while m_lock
// is held; m_lastNotify advances even without callbacks.
void DownloadWriter::NotifyLocked() {
    m_lastNotify = GetTickCount64();
    if (!m_updated || !m_ui) return;
    CefRefPtr<CefDownloadItem> item = SnapshotLocked();
    CefRefPtr<CefDownloadItemCallback> cb = new DownloadItemCallbackImpl(shared_from_this());
    UpdatedFn updated = m_updated;
    m_ui([updated, item, cb]() { updated(item, cb); });
}

// Before a path is chosen data only accumulates; after completion or failure it is dropped.
void DownloadWriter::OnData(const char* data, size_t size) {
    std::lock_guard<std::mutex> l(m_lock);
    if (m_state != PENDING && m_state != IN_PROGRESS) return;
    m_buffer.append(data, size);
    m_received += static_cast<int64_t>(size);
    if (m_state == IN_PROGRESS) WriteLocked();
}

// The transfer flags are kept even while PENDING so the write after Continue can finish; a failed
// transfer fails at once, even before a path exists.
void DownloadWriter::OnComplete(bool success) {
    std::lock_guard<std::mutex> l(m_lock);
    m_transferDone = true;
    m_transferOk = success;
    if (m_state != PENDING && m_state != IN_PROGRESS) return;
    if (!success) {
        FailLocked(INTERRUPTED);
        return;
    }
    if (m_state == IN_PROGRESS) WriteLocked();
}

// The lock is released around the dialog so OnData and Cancel keep running; the state is checked
// again afterwards because the download may have failed or been cancelled meanwhile.
void DownloadWriter::Continue(const std::wstring& path_in, bool show_dialog) {
    std::wstring suggested;
    {
        std::lock_guard<std::mutex> l(m_lock);
        if (m_state != PENDING) return;
        suggested = SanitizeFileName(m_info.suggestedName);
    }
    std::wstring path = path_in;
    bool chosen = !path.empty();
    if (path.empty()) path = DefaultFolder() + L"\\" + suggested;
    if (show_dialog) {
        path = AskForPath(path);
        if (path.empty()) {
            Cancel();  // the user closed the dialog
            return;
        }
        chosen = true;
    }
    std::lock_guard<std::mutex> l(m_lock);
    if (m_state != PENDING) return;
    size_t slash = path.find_last_of(L"\\/");
    // Parent folders are created; a failure here shows up as CreateFileW failing.
    if (slash != std::wstring::npos && slash > 0) SHCreateDirectoryExW(nullptr, path.substr(0, slash).c_str(), nullptr);
    // A path the handler chose is replaced when done; a default one gets a free name.
    m_path = chosen ? path : UniquePath(path);
    m_tempPath = m_path + L".crdownload";
    // Opened exclusively, and CREATE_ALWAYS truncates a leftover temp file of the same name.
    m_file = CreateFileW(m_tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_file == INVALID_HANDLE_VALUE) {
        FailLocked(INTERRUPTED);
        return;
    }
    m_state = IN_PROGRESS;
    NotifyLocked();
    // Writes what was buffered while pending and finishes at once if the transfer already ended.
    WriteLocked();
}

void DownloadWriter::WriteLocked() {
    // While paused, OnData keeps appending to m_buffer until Resume writes it out.
    if (m_state != IN_PROGRESS || m_paused) return;
    size_t done = 0;
    while (done < m_buffer.size()) {
        size_t n = std::min(kWriteChunk, m_buffer.size() - done);
        DWORD put = 0;
        if (!WriteFile(m_file, m_buffer.data() + done, static_cast<DWORD>(n), &put, nullptr) || put != n) {
            FailLocked(INTERRUPTED);  // disk full or the like
            return;
        }
        done += n;
        m_written += static_cast<int64_t>(n);
        // Reports progress between chunks only while more remains; the end of the loop reports the
        // rest.
        if (GetTickCount64() - m_lastNotify >= kNotifyEveryMs && done < m_buffer.size()) NotifyLocked();
    }
    m_buffer.clear();
    // Reached only after the whole buffer is on disk, and a failed transfer never gets here
    // because OnComplete(false) already failed it.
    if (m_transferDone && m_transferOk) FinishLocked();
    else if (GetTickCount64() - m_lastNotify >= kNotifyEveryMs) NotifyLocked();
}

// Flushed before closing so the data is on disk before the rename; MOVEFILE_REPLACE_EXISTING
// overwrites a file at a chosen path.
void DownloadWriter::FinishLocked() {
    if (!FlushFileBuffers(m_file)) {
        FailLocked(INTERRUPTED);
        return;
    }
    CloseHandle(m_file);
    m_file = INVALID_HANDLE_VALUE;
    if (!MoveFileExW(m_tempPath.c_str(), m_path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        FailLocked(INTERRUPTED);
        return;
    }
    m_state = COMPLETE;
    NotifyLocked();
}

// The handle is closed before deleting because the exclusive open would block DeleteFileW; m_state
// is set before notifying so the snapshot shows the end state.
void DownloadWriter::FailLocked(State state) {
    if (m_file != INVALID_HANDLE_VALUE) {
        CloseHandle(m_file);
        m_file = INVALID_HANDLE_VALUE;
    }
    if (!m_tempPath.empty()) DeleteFileW(m_tempPath.c_str());
    m_buffer.clear();
    m_buffer.shrink_to_fit();
    m_state = state;
    NotifyLocked();
}

// Ignored once finished; while PENDING there is no temp path, so nothing is deleted.
void DownloadWriter::Cancel() {
    std::lock_guard<std::mutex> l(m_lock);
    if (m_state != PENDING && m_state != IN_PROGRESS) return;
    FailLocked(CANCELED);
}

void DownloadWriter::Pause() {
    std::lock_guard<std::mutex> l(m_lock);
    m_paused = true;
}

// Writes whatever collected during the pause, and finishes if the transfer already ended.
void DownloadWriter::Resume() {
    std::lock_guard<std::mutex> l(m_lock);
    if (!m_paused) return;
    m_paused = false;
    WriteLocked();
}

DownloadWriter::State DownloadWriter::state() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_state;
}

std::wstring DownloadWriter::fullPath() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_path;
}

// The Downloads folder is created if missing, falling back to the temp path, and trailing
// separators are stripped so Continue's join adds exactly one.
std::wstring DownloadWriter::DefaultFolder() {
    PWSTR folder = nullptr;
    std::wstring out;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_CREATE, nullptr, &folder)) && folder) out = folder;
    if (folder) CoTaskMemFree(folder);
    if (out.empty()) {
        wchar_t tmp[MAX_PATH + 1] = {};
        DWORD n = GetTempPathW(MAX_PATH + 1, tmp);
        out.assign(tmp, n);
    }
    while (!out.empty() && (out.back() == L'\\' || out.back() == L'/')) out.pop_back();
    return out;
}

}  // namespace cef_engine
