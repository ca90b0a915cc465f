// The IO thread: engine tasks and every network transfer (libcurl multi), and the resource jobs that run on it.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "include/cef_browser.h"
#include "include/cef_frame.h"
#include "include/cef_request_handler.h"
#include "browser/request_impl.h"

typedef void CURLM;
typedef void CURL;

namespace cef_engine {

class BrowserHostImpl;

struct ResourceResult {
    int error = 0;  // a cef_errorcode_t
    int status = 0;
    std::string body;
    std::wstring finalUrl;
    std::wstring mimeType;
    std::wstring charset;
    std::string headers;  // "Name: value" lines joined by "\r\n", in the response's order
};

// One request from start to OnResourceLoadComplete. Runs on the IO thread; navigations ask the UI thread
// for OnBeforeBrowse at each redirect.
class ResourceJob : public std::enable_shared_from_this<ResourceJob> {
public:
    typedef std::function<void(const ResourceResult&)> DoneFn;  // called on the IO thread

    ResourceJob(CefRefPtr<BrowserHostImpl> browser, CefRefPtr<CefFrame> frame, CefRefPtr<RequestImpl> request,
                bool navigation, DoneFn done);
    ~ResourceJob();

    // From any thread.
    void Start();
    // From any thread: ends the job with ERR_ABORTED unless it ended already.
    void Cancel();

    // IO thread, called by IoThread.
    void OnTransferDone(int curl_code);
    size_t OnHeader(const char* data, size_t n);
    size_t OnBody(const char* data, size_t n);

private:
    friend class BeforeLoadCallback;
    void BeginOnIO();
    void ContinueAfterBeforeLoad(bool allow);
    void Fetch();
    void FetchFile(const std::wstring& url);
    void Finish(int error);
    void HandleRedirect(const std::wstring& location);
    CefRefPtr<CefRequestHandler> Handler();

    CefRefPtr<BrowserHostImpl> m_browser;
    CefRefPtr<CefFrame> m_frame;
    CefRefPtr<RequestImpl> m_request;
    bool m_navigation;
    DoneFn m_done;
    bool m_finished = false;
    bool m_waitingCallback = false;
    int m_redirects = 0;
    CURL* m_curl = nullptr;
    void* m_headerList = nullptr;
    std::string m_postBody;
    int m_status = 0;
    std::string m_statusText;
    CefResponse::HeaderMap m_headers;
    std::vector<std::string> m_rawHeaders;
    std::string m_body;
    bool m_tooBig = false;
};

class IoThread {
public:
    IoThread();
    ~IoThread();
    bool Start();
    // Ends every transfer and the thread; tasks still queued are dropped.
    void Stop();
    bool Post(std::function<void()> task);
    bool IsCurrent() const { return std::this_thread::get_id() == m_id; }

    // IO thread only.
    void AddTransfer(CURL* easy, std::shared_ptr<ResourceJob> job);
    void RemoveTransfer(CURL* easy);

private:
    void Run();

    std::thread m_thread;
    std::thread::id m_id;
    std::mutex m_lock;
    std::deque<std::function<void()>> m_queue;
    bool m_stopping = false;
    bool m_running = false;
    CURLM* m_multi = nullptr;
    std::map<CURL*, std::shared_ptr<ResourceJob>> m_transfers;
};

// "ERR_CONNECTION_REFUSED" and the like, as Chromium names its codes.
std::wstring ErrorCodeName(int code);

}  // namespace cef_engine
