// Page loads at real sizes, measured side by side under the same Wine: generated pages (nested blocks, links
// and buttons with click handlers, Latin and Chinese text, a few scripts) served by this program on 127.0.0.1;
// for each size the median time from LoadURL to OnLoadEnd and to the first painted text in the browser window,
// the median libcurl fetch of the same page in this process, and the worst round trip of an empty task through
// the browser's UI thread while the page loads. This program is its own renderer sub-process.
#include <winsock2.h>
#include <windows.h>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "include/base/cef_bind.h"
#include "include/cef_app.h"
#include "include/cef_client.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"

namespace {

// --- the pages ---------------------------------------------------------------------------------------------

std::string MakePage(size_t size) {
    // Each block picks from these pools with n % 3 and n % 2, so the text rotates from block to
    // block; for n = 1 the paragraph takes latin[1], chinese[1] and a bold latin[2], and the list
    // takes chinese[0] and latin[0].
    static const char* const latin[] = {"Season rewards are waiting in the event hall for every guild member.",
                                        "Server maintenance ends at noon; log in again to claim the gift.",
                                        "Top players this week climbed the arena ladder past level sixty."};
    static const char* const chinese[] = {"\xe6\x96\xb0\xe6\x9c\x8d\xe5\xbc\x80\xe5\x90\xaf\xef\xbc\x8c"
                                          "\xe7\xab\x8b\xe5\x8d\xb3\xe9\xa2\x86\xe5\x8f\x96\xe7\xa4\xbc"
                                          "\xe5\x8c\x85\xe3\x80\x82",
                                          "\xe5\x85\xac\xe4\xbc\x9a\xe6\xb4\xbb\xe5\x8a\xa8\xe6\xaf\x8f"
                                          "\xe5\x91\xa8\xe4\xb8\x80\xe6\xac\xa1\xef\xbc\x8c\xe5\xa5\x96"
                                          "\xe5\x8a\xb1\xe4\xb8\xb0\xe5\x8e\x9a\xe3\x80\x82"};
    // play() is defined in the head, before any button, because every generated button's inline
    // onclick calls it.
    std::string page =
        "<!DOCTYPE html><html><head><meta charset='utf-8'><title>Game portal</title>"
        "<script>var clicks = 0; function play(n) { clicks += n; }</script></head>"
        "<body bgcolor='#ffffff'><h1>Game portal</h1>\n";
    // The tail is kept apart so the loop can count its length. Its script adds a listener to b1
    // and puts the link count in the title, and it runs only after the whole body has been parsed.
    const std::string tail =
        "<script>var b = document.getElementById('b1');"
        "if (b) b.addEventListener('click', function () { clicks++; });"
        "document.title = 'Game portal (' + document.getElementsByTagName('a').length + ' links)';</script>"
        "</body></html>\n";
    char buf[256];
    // Blocks are added while head, body and tail together are still under size. The finished page
    // is therefore at least size bytes and less than size plus one block; if head and tail already
    // reach size, no blocks are added.
    for (int n = 1; page.size() + tail.size() < size; ++n) {
        std::string block = "<div class='section'><div class='row'><h3>Section ";
        block += std::to_string(n) + "</h3><p>" + latin[n % 3] + " <a href='/news?id=" + std::to_string(n) +
                 "'>News " + std::to_string(n) + "</a> " + chinese[n % 2] + " <b>" + latin[(n + 1) % 3] +
                 "</b></p><ul><li>" + chinese[(n + 1) % 2] + "</li><li><a href='#top'>" + latin[(n + 2) % 3] +
                 "</a></li></ul>";
        // n appears three times, so even the widest int keeps this well under the 256 bytes of
        // buf.
        snprintf(buf, sizeof buf, "<button id='b%d' onclick='play(%d)'>Play %d</button></div></div>\n", n, n, n);
        block += buf;
        // Only the 40th block carries this script, which reassigns b3's handler partway through
        // the document; pages with fewer than 40 blocks lack it.
        if (n == 40) block += "<script>var mid = document.getElementById('b3'); if (mid) mid.onclick = "
                              "function () { play(3); };</script>\n";
        page += block;
    }
    page += tail;
    return page;
}

// --- a plain HTTP server on 127.0.0.1 ----------------------------------------------------------------------

class Server {
public:
    bool Start() {
        WSADATA wsa;
        if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return false;
        m_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system choose a free port, and getsockname reads back which one it
        // chose, so Port() is meaningful only after Start returns true.
        addr.sin_port = 0;
        if (bind(m_socket, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(m_socket, 64) != 0)
            return false;
        int len = sizeof(addr);
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        // The accept loop runs on a detached thread that captures this, so the Server has to
        // outlive every connection; main keeps it as a local for its whole run.
        std::thread([this] { Accept(); }).detach();
        return true;
    }
    int Port() const { return m_port; }
    // Put can run while connections are being served, so it takes m_lock. Putting an existing path
    // replaces its body.
    void Put(const std::string& path, const std::string& body) {
        std::lock_guard<std::mutex> l(m_lock);
        m_pages[path] = body;
    }

private:
    void Accept() {
        for (;;) {
            SOCKET c = accept(m_socket, nullptr, nullptr);
            // A failed accept ends the loop. Otherwise each connection gets its own detached
            // thread.
            if (c == INVALID_SOCKET) return;
            std::thread([this, c] { Serve(c); }).detach();
        }
    }
    void Serve(SOCKET c) {
        std::string request;
        char buf[4096];
        // Reads until the blank line that ends the headers. Any request body is ignored, and a
        // closed or failed connection stops with whatever has arrived.
        while (request.find("\r\n\r\n") == std::string::npos) {
            int n = recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            request.append(buf, static_cast<size_t>(n));
        }
        std::string path;
        size_t sp = request.find(' ');
        // The path is the token between the first two spaces, and its query is cut below: "GET
        // /page65536?l3 HTTP/1.1" gives "/page65536". A request line with no space leaves the path
        // empty.
        if (sp != std::string::npos) path = request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1);
        path = path.substr(0, path.find('?'));
        std::string body;
        bool found;
        {
            std::lock_guard<std::mutex> l(m_lock);
            // The body is copied under the lock so the send that follows does not hold it.
            auto it = m_pages.find(path);
            found = it != m_pages.end();
            if (found) body = it->second;
        }
        // Unknown paths get a 404 with an empty body. no-store, together with the distinct query
        // strings main adds, keeps each load from being answered from a cache.
        std::string head = std::string(found ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
                           "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
                           "Connection: close\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
        std::string out = head + body;
        size_t sent = 0;
        while (sent < out.size()) {
            // Sends at most 1 MiB per call and loops over partial sends; a failed send abandons
            // the rest of the response.
            int n = send(c, out.data() + sent, static_cast<int>(std::min<size_t>(out.size() - sent, 1 << 20)), 0);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        // Shutting down only the sending side, then draining until the peer closes, lets the
        // client read the whole response before closesocket; closing with unread input can reset
        // the connection instead.
        shutdown(c, SD_SEND);
        while (recv(c, buf, sizeof buf, 0) > 0) {
        }
        closesocket(c);
    }

    SOCKET m_socket = INVALID_SOCKET;
    int m_port = 0;
    std::mutex m_lock;
    std::map<std::string, std::string> m_pages;
};

// This is the libcurl write callback. Returning size * count reports that all the data was taken;
// any other value would abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Each call uses a fresh easy handle that is cleaned up afterwards, so every sample includes its
// own connect and no connection is reused.
double FetchMs(const std::string& url, size_t* got) {
    CURL* curl = curl_easy_init();
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    // "*" makes curl bypass any proxy for every host.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    double start = NowMs();
    CURLcode rc = curl_easy_perform(curl);
    double ms = NowMs() - start;
    curl_easy_cleanup(curl);
    *got = rc == CURLE_OK ? body.size() : 0;
    // The time is returned even when the transfer failed; only *got, set to 0, shows the failure.
    return ms;
}

// --- the browser -------------------------------------------------------------------------------------------

class Client : public CefClient, public CefLoadHandler, public CefLifeSpanHandler {
public:
    // The client is its own load and life-span handler, so both getters hand out references to
    // this same object.
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }

    void OnAfterCreated(CefRefPtr<CefBrowser> browser) override {
        std::lock_guard<std::mutex> l(m_lock);
        m_browser = browser;
        m_cv.notify_all();
    }
    void OnBeforeClose(CefRefPtr<CefBrowser>) override {
        std::lock_guard<std::mutex> l(m_lock);
        m_closed = true;
        m_browser = nullptr;
        m_cv.notify_all();
    }
    void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, int status) override {
        // Subframe load ends are ignored. Entries pile up for the whole run, which is why main
        // makes every URL unique; otherwise WaitLoadEnd would match an earlier load of the same
        // URL at once.
        if (!frame->IsMain()) return;
        std::lock_guard<std::mutex> l(m_lock);
        m_loadEnds.push_back({frame->GetURL().ToString(), status, NowMs()});
        m_cv.notify_all();
    }

    CefRefPtr<CefBrowser> WaitBrowser() {
        std::unique_lock<std::mutex> l(m_lock);
        // Gives up after 30 seconds and then returns a null browser.
        m_cv.wait_for(l, std::chrono::seconds(30), [this] { return m_browser.get() != nullptr; });
        return m_browser;
    }
    // The time OnLoadEnd came for url (-1 on time-out).
    double WaitLoadEnd(const std::string& url, int timeout_s) {
        std::unique_lock<std::mutex> l(m_lock);
        double at = -1;
        // The predicate rescans every recorded entry on each wakeup and keeps the time of the last
        // match.
        m_cv.wait_for(l, std::chrono::seconds(timeout_s), [&] {
            for (auto& e : m_loadEnds)
                if (e.url == url) at = e.at;
            return at >= 0;
        });
        return at;
    }
    bool WaitClosed() {
        std::unique_lock<std::mutex> l(m_lock);
        // Returns false if OnBeforeClose has not come within 10 seconds.
        return m_cv.wait_for(l, std::chrono::seconds(10), [this] { return m_closed; });
    }

private:
    struct LoadEnd {
        std::string url;
        int status;
        double at;
    };
    std::mutex m_lock;
    std::condition_variable m_cv;
    CefRefPtr<CefBrowser> m_browser;
    std::vector<LoadEnd> m_loadEnds;
    bool m_closed = false;
    IMPLEMENT_REFCOUNTING(Client);
};

// A plain function, so base::Bind can bind the event handle as its only argument; the task sets
// the event on the UI thread.
void SignalEvent(HANDLE event) { SetEvent(event); }

// Round trips of an empty task through the UI thread, every few milliseconds, while running.
class StallProbe {
public:
    void Start() {
        m_run = true;
        m_worst = 0;
        m_thread = std::thread([this] {
            // An auto-reset event: each successful wait consumes the signal, so the next probe
            // starts unsignalled.
            HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            while (m_run) {
                double start = NowMs();
                // The task queues behind whatever the UI thread is busy with, so the round trip
                // shows how long that queue is blocked.
                CefPostTask(TID_UI, base::Bind(&SignalEvent, done));
                // A wait that times out still records its round trip of about 60 seconds.
                WaitForSingleObject(done, 60000);
                double rt = NowMs() - start;
                if (rt > m_worst) m_worst = rt;
                // Probes run one at a time with a 2 ms pause between them, so no more than one
                // probe task is outstanding at once.
                Sleep(2);
            }
            CloseHandle(done);
        });
    }
    // m_run is checked only between probes, so the join can wait out the round trip in progress.
    double Stop() {
        m_run = false;
        if (m_thread.joinable()) m_thread.join();
        return m_worst;
    }

private:
    std::atomic<bool> m_run{false};
    // Atomic because Stop reads it from another thread; only the probe thread updates it.
    std::atomic<double> m_worst{0};
    std::thread m_thread;
};

// Whether the window shows text (dark pixels) in its top part, read from its surface without its thread. One
// thread reads, for the whole run, into one bitmap.
class TextWatch {
public:
    // The polling thread runs from construction until the destructor, so m_hwnd must stay valid
    // for that long.
    explicit TextWatch(HWND hwnd) : m_hwnd(hwnd) {
        m_thread = std::thread([this] { Run(); });
    }
    // m_quit is set under the lock before the notify so that Run's wait cannot miss it. The join
    // returns after Run has freed its bitmap and DC.
    ~TextWatch() {
        {
            std::lock_guard<std::mutex> l(m_lock);
            m_quit = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    // Starts watching for text; Seen() then gives when it first showed (-1: not yet).
    void Arm() {
        std::lock_guard<std::mutex> l(m_lock);
        // Setting m_seen to -1 while armed makes Run's wait condition true, so polling resumes for
        // the new load.
        m_seen = -1;
        m_armed = true;
        m_cv.notify_all();
    }
    double Seen() {
        std::lock_guard<std::mutex> l(m_lock);
        return m_seen;
    }
    void Disarm() {
        std::lock_guard<std::mutex> l(m_lock);
        m_armed = false;
    }
    // Polls until the window shows no text (true) or time runs out.
    bool WaitBlank(int timeout_ms) {
        std::unique_lock<std::mutex> l(m_lock);
        // m_blank is cleared first so an earlier result does not count. wait_for releases m_lock,
        // which lets Run take it to report.
        m_wantBlank = true;
        m_blank = false;
        m_cv.notify_all();
        bool ok = m_cv.wait_for(l, std::chrono::milliseconds(timeout_ms), [this] { return m_blank; });
        m_wantBlank = false;
        return ok;
    }

private:
    // Copies the window's top-left 400 by 120 pixels about every 3 ms while there is something to
    // watch, and sleeps on m_cv otherwise.
    void Run() {
        const int w = 400, h = 120;
        HDC mem = CreateCompatibleDC(nullptr);
        BITMAPINFO bi = {};
        bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
        bi.bmiHeader.biWidth = w;
        // A negative height makes a top-down DIB, so row 0 is the window's top row. At 32 bits
        // each pixel takes 4 bytes, which is how the scan indexes p[i * 4] to p[i * 4 + 2].
        bi.bmiHeader.biHeight = -h;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        HBITMAP bmp = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ old = SelectObject(mem, bmp);
        for (;;) {
            {
                std::unique_lock<std::mutex> l(m_lock);
                // Polls only to quit, to find text for an armed load not yet seen, or to report
                // blank. After text is seen it sleeps until the next Arm or WaitBlank.
                m_cv.wait(l, [this] { return m_quit || (m_armed && m_seen < 0) || m_wantBlank; });
                if (m_quit) break;
            }
            HDC wdc = GetDC(m_hwnd);
            BitBlt(mem, 0, 0, w, h, wdc, 0, 0, SRCCOPY);
            ReleaseDC(m_hwnd, wdc);
            // Completes pending GDI work so the DIB bits hold the copied pixels before they are
            // read.
            GdiFlush();
            int dark = 0;
            const unsigned char* p = static_cast<const unsigned char*>(bits);
            for (int i = 0; bits && i < w * h; ++i)
                if (p[i * 4] + p[i * 4 + 1] + p[i * 4 + 2] < 200) ++dark;
            double now = NowMs();
            {
                std::lock_guard<std::mutex> l(m_lock);
                // More than 30 dark pixels means text, and only the first time is kept. 30 or
                // fewer means blank, so every poll falls on exactly one side.
                if (dark > 30 && m_armed && m_seen < 0) m_seen = now;
                if (dark <= 30 && m_wantBlank) {
                    m_blank = true;
                    m_cv.notify_all();
                }
            }
            Sleep(3);
        }
        // The original object is selected back before the bitmap is deleted, because a bitmap
        // still selected into a DC should not be deleted.
        SelectObject(mem, old);
        DeleteObject(bmp);
        DeleteDC(mem);
    }

    HWND m_hwnd;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_quit = false, m_armed = false, m_wantBlank = false, m_blank = false;
    double m_seen = -1;
};

struct Sample {
    // -1 marks a load or paint that was never seen.
    double load = -1, paint = -1, stall = 0;
};

// One load of url: LoadURL to OnLoadEnd, to the first painted text, and the worst UI stall meanwhile.
Sample LoadOnce(CefRefPtr<CefBrowser> browser, Client* client, TextWatch* watch, const std::string& url,
                int timeout_s) {
    Sample s;
    StallProbe probe;
    // The probe starts and the watch is armed before LoadURL, so the stalls and the paint of the
    // whole load are caught.
    probe.Start();
    watch->Arm();
    double start = NowMs();
    browser->GetMainFrame()->LoadURL(url);
    // end is the absolute time of OnLoadEnd, or -1 on time-out, which also skips the paint wait.
    double end = client->WaitLoadEnd(url, timeout_s);
    // The first paint may come after OnLoadEnd; give it a moment.
    for (int i = 0; i < 1000 && watch->Seen() < 0 && end >= 0; ++i) Sleep(2);
    // After about 1000 polls of 2 ms past OnLoadEnd, a page with no dark pixels in the watched
    // corner leaves paint at -1.
    double painted = watch->Seen();
    watch->Disarm();
    // The worst stall covers the paint wait as well.
    s.stall = probe.Stop();
    // Both times count from the same start: LoadURL at 1000.0 and OnLoadEnd at 1250.5 give a load
    // of 250.5 ms.
    if (end >= 0) s.load = end - start;
    if (painted >= 0) s.paint = painted - start;
    return s;
}

// Back to a blank window between loads, so the next first paint is the next page's.
bool Blank(CefRefPtr<CefBrowser> browser, Client* client, TextWatch* watch, const std::string& url) {
    // url has to be unique per call, or WaitLoadEnd would return at once on an earlier /blank
    // entry.
    browser->GetMainFrame()->LoadURL(url);
    if (client->WaitLoadEnd(url, 60) < 0) return false;
    return watch->WaitBlank(5000);
}

}  // namespace

// A sub-process launched by the engine gets a non-negative exit code and ends here; the browser
// process gets -1 and goes on.
int main() {
    CefMainArgs args(GetModuleHandleW(nullptr));
    int code = CefExecuteProcess(args, nullptr, nullptr);
    if (code >= 0) return code;

    Server server;
    if (!server.Start()) {
        printf("page load: cannot start the HTTP server\n");
        return 1;
    }
    // Set up before any easy handle exists and cleaned up only after the last fetch.
    curl_global_init(CURL_GLOBAL_ALL);
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
    server.Put("/blank", "<html><body></body></html>");

    CefRefPtr<Client> client = new Client;
    if (!StartEngineWithBrowser(args, "page load", client.get(), base + "/blank", 1000, 760)) return 2;
    CefRefPtr<CefBrowser> browser = client->WaitBrowser();
    if (!browser) {
        printf("page load: no browser\n");
        return 3;
    }
    HWND view = browser->GetHost()->GetWindowHandle();
    // Records the first /blank before watching begins; the result is not checked.
    client->WaitLoadEnd(base + "/blank", 30);
    TextWatch watch(view);

    struct Size {
        const char* name;
        size_t bytes;
        int loads;
    };
    // bytes is the target that MakePage reaches or passes by less than one block, and loads is the
    // number of samples each median is taken from.
    const Size sizes[] = {{"64 KiB", 64 << 10, 7},
                          {"256 KiB", 256 << 10, 7},
                          {"1 MiB", 1 << 20, 5},
                          {"2 MiB", 2 << 20, 5},
                          {"5 MiB", 5 << 20, 3}};
    std::map<std::string, double> loadMedian, fetchMedian;
    double worstStall = 0;
    // One counter across fetches, blank loads and page loads, so no two of them share a URL.
    int serial = 0;
    printf("%-8s %12s %12s %12s %8s %14s\n", "page", "OnLoadEnd", "first paint", "fetch", "ratio",
           "worst UI stall");
    for (const Size& size : sizes) {
        // For example, 64 << 10 = 65536 gives /page65536.
        std::string path = "/page" + std::to_string(size.bytes);
        std::string page = MakePage(size.bytes);
        server.Put(path, page);
        std::vector<double> loads, paints, fetches;
        double stall = 0;
        for (int i = 0; i < size.loads; ++i) {
            // Alternating with the page's fetch, so both see the same machine.
            size_t got = 0;
            // The server strips the query, so the fetch gets the same bytes as the page load.
            fetches.push_back(FetchMs(base + path + "?f" + std::to_string(++serial), &got));
            if (got != page.size()) printf("  fetch of %s got %zu of %zu bytes\n", path.c_str(), got, page.size());
            Blank(browser, client.get(), &watch, base + "/blank?" + std::to_string(++serial));
            Sample s = LoadOnce(browser, client.get(), &watch, base + path + "?l" + std::to_string(++serial), 600);
            // A load that ran past 600 s adds no load, paint or stall sample, but its fetch stays
            // in fetches.
            if (s.load < 0) {
                printf("  %s did not finish loading\n", size.name);
                continue;
            }
            loads.push_back(s.load);
            // paints can hold fewer samples than loads when no text was seen.
            if (s.paint >= 0) paints.push_back(s.paint);
            stall = std::max(stall, s.stall);
        }
        double load = Median(loads), paint = Median(paints), fetch = Median(fetches);
        loadMedian[size.name] = load;
        fetchMedian[size.name] = fetch;
        worstStall = std::max(worstStall, stall);
        // The ratio is load over fetch: a 300 ms load and a 2.5 ms fetch print 120.0; it is 0 when
        // the fetch median is not positive.
        printf("%-8s %9.1f ms %9.1f ms %9.2f ms %8.1f %11.1f ms\n", size.name, load, paint, fetch,
               fetch > 0 ? load / fetch : 0, stall);
        fflush(stdout);
    }

    // The browser is force-closed and main waits for OnBeforeClose, and the last reference is
    // dropped before CefShutdown.
    browser->GetHost()->CloseBrowser(true);
    client->WaitClosed();
    browser = nullptr;
    CefShutdown();
    curl_global_cleanup();

    // These names match entries in sizes. operator[] would insert 0 for any other name, which the
    // guards turn into 0.
    double r = fetchMedian["2 MiB"] > 0 ? loadMedian["2 MiB"] / fetchMedian["2 MiB"] : 0;
    // 2 MiB is 8 times 256 KiB, so dividing its load by 8 compares equal amounts of bytes: 800 ms
    // against 80 ms gives (800 / 8) / 80 = 1.25.
    double p = loadMedian["256 KiB"] > 0 ? (loadMedian["2 MiB"] / 8) / loadMedian["256 KiB"] : 0;
    printf("page load: 2 MiB at %.1f x its fetch; cost per byte 2 MiB/256 KiB %.2f x; worst UI stall %.0f ms\n", r,
           p, worstStall);
    return 0;
}
