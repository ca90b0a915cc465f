// Array.prototype.join of 1 Mi and 4 Mi elements, in a page of the engine and in plain Duktape (the same
// library, a heap of its own outside the engine), alternating run by run; the medians of each. The page's join
// runs in its renderer (this program serves as its own renderer sub-process) through the page's script
// context, timed there around the call with the result read back as a string; the plain one is timed around
// duk_peval_string in the browser process.
#include <windows.h>

#include <duktape.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "bench_support.h"
#include "include/cef_app.h"
#include "include/cef_client.h"
#include "include/cef_v8.h"

namespace {

const int kRuns = 7;

std::string JoinCode(int elements) { return "new Array(" + std::to_string(elements + 1) + ").join('z')"; }

// Renderer side: "join" with an element count evaluates the join in the page's context and answers "joined"
// with the milliseconds it took and the result's length.
class RendererApp : public CefApp, public CefRenderProcessHandler {
public:
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId,
                                  CefRefPtr<CefProcessMessage> message) override {
        if (message->GetName().ToString() != "join") return false;
        CefRefPtr<CefV8Context> context = browser->GetMainFrame()->GetV8Context();
        CefRefPtr<CefV8Value> result;
        CefRefPtr<CefV8Exception> exception;
        double start = NowMs();
        bool ok = context && context->Eval(JoinCode(message->GetArgumentList()->GetInt(0)), CefString(), 1,
                                           result, exception);
        size_t length = ok && result->IsString() ? result->GetStringValue().length() : 0;
        double ms = NowMs() - start;
        CefRefPtr<CefProcessMessage> answer = CefProcessMessage::Create("joined");
        answer->GetArgumentList()->SetDouble(0, ms);
        answer->GetArgumentList()->SetInt(1, static_cast<int>(length));
        browser->SendProcessMessage(PID_BROWSER, answer);
        return true;
    }

private:
    IMPLEMENT_REFCOUNTING(RendererApp);
};

class Client : public BenchClient {
public:
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefProcessId,
                                  CefRefPtr<CefProcessMessage> message) override {
        if (message->GetName().ToString() != "joined") return false;
        Set([&] {
            m_answers.push_back({message->GetArgumentList()->GetDouble(0), message->GetArgumentList()->GetInt(1)});
        });
        return true;
    }

    // The page's time for the join of n elements (-1 when it failed or gave a wrong length).
    double PageJoin(CefRefPtr<CefBrowser> browser, int n) {
        size_t before;
        {
            std::lock_guard<std::mutex> l(m_lock);
            before = m_answers.size();
        }
        CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("join");
        m->GetArgumentList()->SetInt(0, n);
        browser->SendProcessMessage(PID_RENDERER, m);
        if (!Wait(600, [&] { return m_answers.size() > before; })) return -1;
        std::lock_guard<std::mutex> l(m_lock);
        return m_answers[before].length == n ? m_answers[before].ms : -1;
    }

private:
    struct Answer {
        double ms;
        int length;
    };
    std::vector<Answer> m_answers;
    IMPLEMENT_REFCOUNTING(Client);
};

// Plain Duktape's time for the join of n elements (-1 when it failed or gave a wrong length).
double PlainJoin(duk_context* ctx, int n) {
    double start = NowMs();
    bool ok = duk_peval_string(ctx, JoinCode(n).c_str()) == 0;
    duk_size_t length = 0;
    if (ok) duk_get_lstring(ctx, -1, &length);
    double ms = NowMs() - start;
    duk_pop(ctx);
    return ok && length == static_cast<duk_size_t>(n) ? ms : -1;
}

}  // namespace

int main() {
    CefMainArgs args(GetModuleHandleW(nullptr));
    CefRefPtr<RendererApp> app = new RendererApp;
    int code = CefExecuteProcess(args, app.get(), nullptr);
    if (code >= 0) return code;

    std::wstring page = TempPage(L"kel_script_join_", "join benchmark");
    CefRefPtr<Client> client = new Client;
    if (!StartEngineWithBrowser(args, "script join", client.get(), L"file:///" + page, 400, 300)) return 2;
    CefRefPtr<CefBrowser> browser = client->WaitLoaded();
    duk_context* plain = duk_create_heap_default();
    if (!browser || !plain) {
        printf("script join: no page or no plain heap\n");
        return 3;
    }

    const int sizes[] = {1 << 20, 4 << 20};
    std::vector<double> pageMs[2], plainMs[2];
    int failures = 0;
    printf("%-5s %12s %12s\n", "run", "elements", "page / plain");
    for (int run = 1; run <= kRuns; ++run) {
        for (int s = 0; s < 2; ++s) {
            // Alternating, so both see the same machine.
            double p = PlainJoin(plain, sizes[s]);
            double g = client->PageJoin(browser, sizes[s]);
            if (p < 0 || g < 0) {
                ++failures;
                printf("%-5d %9d Mi  a join failed (page %.1f ms, plain %.1f ms)\n", run, sizes[s] >> 20, g, p);
                continue;
            }
            plainMs[s].push_back(p);
            pageMs[s].push_back(g);
            printf("%-5d %9d Mi  %9.1f ms / %.1f ms\n", run, sizes[s] >> 20, g, p);
            fflush(stdout);
        }
    }
    duk_destroy_heap(plain);
    browser->GetHost()->CloseBrowser(true);
    client->WaitClosed();
    browser = nullptr;
    CefShutdown();
    DeleteFileW(page.c_str());

    double page1 = Median(pageMs[0]), page4 = Median(pageMs[1]);
    double plain1 = Median(plainMs[0]), plain4 = Median(plainMs[1]);
    printf("medians: 1 Mi page %.1f ms, plain %.1f ms; 4 Mi page %.1f ms, plain %.1f ms\n", page1, plain1, page4,
           plain4);
    double r = plain4 > 0 ? page4 / plain4 : 0;
    double p = page1 > 0 ? (page4 / 4) / page1 : 0;
    printf("join: 4 Mi at %.2f x plain Duktape; cost per element 4 Mi/1 Mi %.2f x\n", r, p);
    return failures ? 1 : 0;
}
