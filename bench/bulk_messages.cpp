// Large process messages both ways between the browser process and its renderer (this program serves as its
// own renderer sub-process), against a copy of the same bytes into a fresh buffer in this process, alternating
// message by message. A message's time runs from the sender's SendProcessMessage (on the browser's UI thread,
// or on the renderer's main thread) to the receiver's OnProcessMessageReceived, on one clock shared by both
// processes. Meanwhile an empty task goes through the UI thread every 2 ms: its worst round trip says how long
// the UI thread was held.
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "include/cef_app.h"
#include "include/cef_client.h"
#include "include/cef_task.h"

namespace {

CefRefPtr<CefBinaryValue> Payload(size_t size) {
    std::vector<char> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 + (i >> 12));
    return CefBinaryValue::Create(bytes.data(), bytes.size());
}

// Renderer side: "down" (a payload and its index) is answered by "got" with the time it came; "up" asks for a
// message "back" of that many bytes, stamped with the time it is sent.
class RendererApp : public CefApp, public CefRenderProcessHandler {
public:
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId,
                                  CefRefPtr<CefProcessMessage> message) override {
        double now = NowMs();
        std::string name = message->GetName().ToString();
        CefRefPtr<CefListValue> args = message->GetArgumentList();
        if (name == "down") {
            CefRefPtr<CefBinaryValue> bin = args->GetBinary(0);
            CefRefPtr<CefProcessMessage> got = CefProcessMessage::Create("got");
            got->GetArgumentList()->SetInt(0, args->GetInt(1));
            got->GetArgumentList()->SetDouble(1, now);
            got->GetArgumentList()->SetInt(2, bin ? static_cast<int>(bin->GetSize()) : -1);
            browser->SendProcessMessage(PID_BROWSER, got);
            return true;
        }
        if (name == "up") {
            CefRefPtr<CefProcessMessage> back = CefProcessMessage::Create("back");
            back->GetArgumentList()->SetBinary(0, Payload(static_cast<size_t>(args->GetInt(0))));
            back->GetArgumentList()->SetInt(1, args->GetInt(1));
            back->GetArgumentList()->SetDouble(2, NowMs());
            browser->SendProcessMessage(PID_BROWSER, back);
            return true;
        }
        return false;
    }

private:
    IMPLEMENT_REFCOUNTING(RendererApp);
};

class Task : public CefTask {
public:
    explicit Task(std::function<void()> fn) : m_fn(std::move(fn)) {}
    void Execute() override { m_fn(); }

private:
    std::function<void()> m_fn;
    IMPLEMENT_REFCOUNTING(Task);
};

class Client : public BenchClient {
public:
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefProcessId,
                                  CefRefPtr<CefProcessMessage> message) override {
        double now = NowMs();
        std::string name = message->GetName().ToString();
        CefRefPtr<CefListValue> args = message->GetArgumentList();
        if (name == "got") {
            Set([&] { m_answer = Answer{args->GetInt(0), args->GetDouble(1), static_cast<size_t>(args->GetInt(2))}; });
            return true;
        }
        if (name == "back") {
            CefRefPtr<CefBinaryValue> bin = args->GetBinary(0);
            size_t size = bin ? bin->GetSize() : 0;
            Set([&] { m_answer = Answer{args->GetInt(1), now - args->GetDouble(2), size}; });
            return true;
        }
        return false;
    }

    // Browser to renderer: the message's time, or -1.
    double Down(CefRefPtr<CefBrowser> browser, size_t size, int index) {
        CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("down");
        m->GetArgumentList()->SetBinary(0, Payload(size));
        m->GetArgumentList()->SetInt(1, index);
        std::atomic<double> sent{0};
        std::atomic<bool> taken{false};
        CefPostTask(TID_UI, new Task([&, m]() {
                        sent = NowMs();
                        taken = browser->SendProcessMessage(PID_RENDERER, m);
                    }));
        Answer a;
        if (!WaitAnswer(index, &a) || !taken || a.size != size) return -1;
        return a.ms - sent;
    }
    // Renderer to browser: the message's time, or -1.
    double Up(CefRefPtr<CefBrowser> browser, size_t size, int index) {
        CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("up");
        m->GetArgumentList()->SetInt(0, static_cast<int>(size));
        m->GetArgumentList()->SetInt(1, index);
        browser->SendProcessMessage(PID_RENDERER, m);
        Answer a;
        if (!WaitAnswer(index, &a) || a.size != size) return -1;
        return a.ms;
    }

private:
    struct Answer {
        int index = -1;
        double ms = 0;
        size_t size = 0;
    };
    bool WaitAnswer(int index, Answer* a) {
        if (!Wait(300, [&] { return m_answer.index == index; })) return false;
        std::lock_guard<std::mutex> l(m_lock);
        *a = m_answer;
        return true;
    }
    Answer m_answer;
    IMPLEMENT_REFCOUNTING(Client);
};

// A copy of the bytes into a fresh buffer: what a message's bytes cost at the least.
double FreshCopy(const std::vector<char>& source) {
    double start = NowMs();
    char* copy = static_cast<char*>(malloc(source.size()));
    if (!copy) return -1;
    memcpy(copy, source.data(), source.size());
    double ms = NowMs() - start;
    volatile char keep = copy[source.size() / 2];
    (void)keep;
    free(copy);
    return ms;
}

// The UI thread's running time so far, in ms.
double RunningMs(HANDLE thread) {
    FILETIME created, exited, kernel, user;
    if (!thread || !GetThreadTimes(thread, &created, &exited, &kernel, &user)) return 0;
    ULARGE_INTEGER k{{kernel.dwLowDateTime, kernel.dwHighDateTime}};
    ULARGE_INTEGER u{{user.dwLowDateTime, user.dwHighDateTime}};
    return static_cast<double>(k.QuadPart + u.QuadPart) / 1e4;
}

// The worst round trip of an empty task through the UI thread, posted every 2 ms while it runs, and the most
// the UI thread ran (its own processor time) during one round trip: on a loaded machine the round trip also
// counts the time the thread waits for a core.
class UiProbe {
public:
    UiProbe() : m_thread([this]() {
                    HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
                    HANDLE ui = nullptr;
                    CefPostTask(TID_UI, new Task([&ui, done]() {
                                    ui = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentThreadId());
                                    SetEvent(done);
                                }));
                    WaitForSingleObject(done, INFINITE);
                    while (!m_stop) {
                        double start = NowMs(), running = RunningMs(ui);
                        CefPostTask(TID_UI, new Task([done]() { SetEvent(done); }));
                        WaitForSingleObject(done, INFINITE);
                        double ms = NowMs() - start, ran = RunningMs(ui) - running;
                        if (ms > m_worst) m_worst = ms;
                        if (ran > m_worstRunning) m_worstRunning = ran;
                        Sleep(2);
                    }
                    if (ui) CloseHandle(ui);
                    CloseHandle(done);
                }) {}
    double worstRunning() const { return m_worstRunning; }
    double Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        return m_worst;
    }
    ~UiProbe() { Stop(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<double> m_worst{0}, m_worstRunning{0};
    std::thread m_thread;
};

struct Figures {
    double up = 0, down = 0, copy = 0, uiWorst = 0, uiRunning = 0;
    double firstUp = 0, firstDown = 0;  // the first message of the size, whose buffers are fresh
    int failures = 0;
};

Figures Measure(Client* client, CefRefPtr<CefBrowser> browser, size_t size, int rounds, int* index) {
    std::vector<char> source(size);
    for (size_t i = 0; i < size; ++i) source[i] = static_cast<char>(i * 7);
    std::vector<double> up, down, copy;
    Figures f;
    // One message each way first: the buffers the channel keeps are made for the size then; the runs measure
    // what follows.
    f.firstUp = client->Up(browser, size, ++*index);
    f.firstDown = client->Down(browser, size, ++*index);
    UiProbe probe;
    for (int r = 0; r < rounds; ++r) {
        // Alternating, message by message, so that all see the same machine.
        double c1 = FreshCopy(source);
        double u = client->Up(browser, size, ++*index);
        double c2 = FreshCopy(source);
        double d = client->Down(browser, size, ++*index);
        if (u < 0 || d < 0 || c1 < 0 || c2 < 0) {
            ++f.failures;
            continue;
        }
        up.push_back(u);
        down.push_back(d);
        copy.push_back(c1);
        copy.push_back(c2);
    }
    f.uiWorst = probe.Stop();
    f.uiRunning = probe.worstRunning();
    f.up = Median(up);
    f.down = Median(down);
    f.copy = Median(copy);
    return f;
}

}  // namespace

int main() {
    CefMainArgs args(GetModuleHandleW(nullptr));
    CefRefPtr<RendererApp> app = new RendererApp;
    int code = CefExecuteProcess(args, app.get(), nullptr);
    if (code >= 0) return code;

    std::wstring page = TempPage(L"kel_bulk_", "bulk messages");
    CefRefPtr<Client> client = new Client;
    if (!StartEngineWithBrowser(args, "bulk messages", client.get(), L"file:///" + page, 400, 300)) return 2;
    CefRefPtr<CefBrowser> browser = client->WaitLoaded();
    if (!browser) {
        printf("bulk messages: no page\n");
        return 3;
    }

    struct Size {
        const char* name;
        size_t bytes;
        int rounds;
    } sizes[] = {{"64 KiB", 64u << 10, 41}, {"4 MiB", 4u << 20, 15}, {"60 MiB", 60u << 20, 5}};
    int index = 0, failures = 0;
    Figures bulk;
    printf("%-7s %16s %16s %12s %10s %10s %10s %12s\n", "size", "renderer->browser", "browser->renderer",
           "fresh copy", "r->b x", "b->r x", "UI worst", "UI running");
    for (const Size& s : sizes) {
        Figures f = Measure(client.get(), browser, s.bytes, s.rounds, &index);
        failures += f.failures;
        printf("%-7s %13.2f ms %14.2f ms %9.2f ms %9.2f x %9.2f x %7.1f ms %9.1f ms\n", s.name, f.up, f.down,
               f.copy, f.up > 0 ? f.copy / f.up : 0, f.down > 0 ? f.copy / f.down : 0, f.uiWorst, f.uiRunning);
        fflush(stdout);
        printf("%-7s first message each way (fresh buffers): %.2f ms, %.2f ms\n", s.name, f.firstUp, f.firstDown);
        if (s.bytes == (4u << 20)) bulk = f;
    }
    browser->GetHost()->CloseBrowser(true);
    client->WaitClosed();
    browser = nullptr;
    CefShutdown();
    DeleteFileW(page.c_str());
    if (failures) printf("bulk messages: %d rounds failed\n", failures);
    printf("bulk: 4 MiB messages, renderer->browser %.2f x, browser->renderer %.2f x a fresh-buffer copy; UI worst "
           "%.0f ms\n",
           bulk.up > 0 ? bulk.copy / bulk.up : 0, bulk.down > 0 ? bulk.copy / bulk.down : 0, bulk.uiWorst);
    return failures ? 1 : 0;
}
