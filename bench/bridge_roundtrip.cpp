// A page's bridged call against a bare round trip between the same two processes, call by call:
//   bare    the page calls benchBare(), whose handler in the renderer sets a named event and waits for a
//           thread of the browser process to set a second one back;
//   bridge  the page calls benchCall(), a bridged function of the real browser core, whose host hook sets
//           an int.
// The page alternates the two and times each with performance.now(); the ratio of each pair is taken and
// their median reported, once with both processes free to run anywhere and once with both pinned to one
// core. This program is the browser process and its own renderer (the browser core's renderer side, plus
// benchBare).
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "include/cef_app.h"
#include "include/cef_client.h"
#include "include/cef_v8.h"
#include "browser_core.h"
#include "client_app_renderer.h"
#include "cef_web_browser_object.h"
#include "host_log.h"

namespace {

const int kWarmup = 200;
// KEL_BENCH_PAIRS overrides, for tracing a few calls.
const int kPairs = [] {
    const char* pairs = getenv("KEL_BENCH_PAIRS");
    return pairs && atoi(pairs) > 0 ? atoi(pairs) : 2000;
}();

std::wstring SelfPath() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

std::wstring SelfDir() {
    std::wstring p = SelfPath();
    return p.substr(0, p.find_last_of(L'\\'));
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(i, values.size() - 1)];
}

bool WriteText(const std::wstring& path, const std::string& text) {
    FILE* f = _wfopen(path.c_str(), L"wb");
    if (!f) return false;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    return true;
}

std::string ReadText(const std::wstring& path) {
    std::string text;
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (!f) return text;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    fclose(f);
    return text;
}

// "key=value" lines.
std::string Fact(const std::string& facts, const std::string& key) {
    std::istringstream in(facts);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
    return std::string();
}

// Runs this program with args and waits for it; false when it failed or took longer than timeoutMs.
bool RunSelf(const std::wstring& args, DWORD timeoutMs) {
    std::wstring cmd = L"\"" + SelfPath() + L"\" " + args;
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, SelfDir().c_str(), &si, &pi))
        return false;
    CloseHandle(pi.hThread);
    bool ended = WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_OBJECT_0;
    if (!ended) TerminateProcess(pi.hProcess, 9);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    return ended && code == 0;
}

// A page that alternates kPairs pairs of benchBare() and benchCall() after kWarmup pairs, and hands the times
// ("bare,bridge;...") to benchReport.
std::string BenchPage() {
    char script[1024];
    snprintf(script, sizeof script,
             "function run() {"
             "  if (typeof benchCall !== 'function' || typeof benchBare !== 'function') {"
             "    document.title = 'missing'; return; }"
             "  var s = [], i, t0, t1, t2;"
             "  for (i = 0; i < %d; ++i) {"
             "    t0 = performance.now(); benchBare(); t1 = performance.now(); benchCall(); t2 = performance.now();"
             "    if (i >= %d) s.push(((t1 - t0) * 1000).toFixed(2) + ',' + ((t2 - t1) * 1000).toFixed(2));"
             "  }"
             "  benchReport(s.join(';'));"
             "}"
             "setTimeout(run, 200);",
             kWarmup + kPairs, kWarmup);
    return std::string("<html><head><title>bench</title><script>") + script +
           "</script></head><body>bench</body></html>";
}

std::wstring WritePage(const std::wstring& dir, const std::wstring& name, const std::string& html) {
    std::wstring path = dir + L"\\" + name;
    if (!WriteText(path, html)) return std::wstring();
    std::wstring url = L"file:///" + path;
    std::replace(url.begin(), url.end(), L'\\', L'/');
    return url;
}

std::wstring TempDir() {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    std::wstring dir = std::wstring(temp) + L"kel_bench_" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(dir.c_str(), nullptr);
    return dir;
}

// ---- the renderer: the browser core's renderer side plus benchBare ----

std::wstring EnvText(const wchar_t* name) {
    wchar_t value[64] = {};
    DWORD n = GetEnvironmentVariableW(name, value, 64);
    return n > 0 && n < 64 ? value : L"";
}

std::wstring PingName(const std::wstring& tag) { return L"kel_bench_ping_" + tag; }
std::wstring PongName(const std::wstring& tag) { return L"kel_bench_pong_" + tag; }

// benchBare(): one named-event round trip with the browser process's partner thread.
class BareHandler : public CefV8Handler {
public:
    BareHandler() {
        std::wstring tag = EnvText(L"KEL_BENCH_TAG");
        m_ping = OpenEventW(EVENT_MODIFY_STATE, FALSE, PingName(tag).c_str());
        m_pong = OpenEventW(SYNCHRONIZE, FALSE, PongName(tag).c_str());
    }
    ~BareHandler() override {
        if (m_ping) CloseHandle(m_ping);
        if (m_pong) CloseHandle(m_pong);
    }
    bool Execute(const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList&, CefRefPtr<CefV8Value>& retval,
                 CefString&) override {
        bool ok = m_ping && m_pong && SetEvent(m_ping) && WaitForSingleObject(m_pong, 10000) == WAIT_OBJECT_0;
        retval = CefV8Value::CreateInt(ok ? 1 : 0);
        return true;
    }

private:
    HANDLE m_ping = nullptr, m_pong = nullptr;
    IMPLEMENT_REFCOUNTING(BareHandler);
};

class BenchRendererApp : public CefApp, public CefRenderProcessHandler {
public:
    BenchRendererApp() : m_core(new ClientAppRenderer) {}
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
    void OnRenderThreadCreated(CefRefPtr<CefListValue> extraInfo) override {
        m_core->OnRenderThreadCreated(extraInfo);
    }
    void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefV8Context> context) override {
        m_core->OnContextCreated(browser, frame, context);
        context->GetGlobal()->SetValue("benchBare", CefV8Value::CreateFunction("benchBare", new BareHandler),
                                       V8_PROPERTY_ATTRIBUTE_READONLY);
    }
    void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefV8Context> context) override {
        m_core->OnContextReleased(browser, frame, context);
    }

private:
    CefRefPtr<ClientAppRenderer> m_core;
    IMPLEMENT_REFCOUNTING(BenchRendererApp);
};

// ---- the browser process ----

class BenchHost : public LoggingHost {
public:
    void OnExternalInvoke(ICefWebBrowser*, int, const wchar_t* name, int argc, const wchar_t** argv,
                          ICefV8Retval* retval) override {
        if (name && wcscmp(name, L"benchCall") == 0) {
            retval->SetInt(++calls);
        } else if (name && wcscmp(name, L"benchReport") == 0) {
            page = argc > 0 && argv[0] ? CefString(argv[0]).ToString() : std::string();
            done = true;
        }
    }
    int calls = 0;
    std::string page;
    std::atomic<bool> done{false};
};

void PinToOneCore() {
    SetProcessAffinityMask(GetCurrentProcess(), 1);
    SetEnvironmentVariableW(L"KEL_BENCH_PIN", L"1");  // the renderer, started by the engine, pins itself
}

int BridgeChild(const std::wstring& resultFile, bool pinned) {
    if (pinned) PinToOneCore();
    std::wstring tag = std::to_wstring(GetCurrentProcessId());
    SetEnvironmentVariableW(L"KEL_BENCH_TAG", tag.c_str());
    // The partner of the bare round trip.
    HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, PingName(tag).c_str());
    HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, PongName(tag).c_str());
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread partner([ping, pong, stop] {
        HANDLE waits[2] = {ping, stop};
        while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) SetEvent(pong);
    });
    // No kelRenderer.exe where the browser core looks: the engine starts this program as the renderer.
    std::wstring dir = TempDir();
    SetCurrentDirectoryW(dir.c_str());
    int code = 3;
    if (StartBrowserCore(GetModuleHandleW(nullptr), 0, 0, nullptr)) {
        std::wstring url = WritePage(dir, L"bridge.html", BenchPage());
        BenchHost host;
        CCefWebBrowser* browser = new CCefWebBrowser();
        browser->RegisterExternalFunction("benchCall", nullptr);
        browser->RegisterExternalFunction("benchReport", nullptr);
        HWND window = CreateWindowExW(0, L"STATIC", L"kel bench bridge", WS_OVERLAPPEDWINDOW, 0, 0, 320, 240,
                                      nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        RECT rect = {0, 0, 320, 240};
        browser->Create(window, rect, url.c_str(), &host, 0, nullptr, 0, 0);
        DWORD start = GetTickCount();
        auto missing = [&host] {
            for (const std::string& text : host.Texts())
                if (text == "OnTitleChange missing") return true;
            return false;
        };
        while (!host.done && !missing() && GetTickCount() - start < 180000) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        }
        WriteText(resultFile, "page=" + (host.done ? host.page : std::string(missing() ? "missing" : "")) + "\n");
        DestroyWindow(window);
        CefShutdown();
        DeleteFileW((dir + L"\\bridge.html").c_str());
        code = host.done ? 0 : 4;
    }
    SetEvent(stop);
    partner.join();
    CloseHandle(ping);
    CloseHandle(pong);
    CloseHandle(stop);
    SetCurrentDirectoryW(SelfDir().c_str());
    RemoveDirectoryW(dir.c_str());
    return code;
}

void Print(const char* what, const std::vector<double>& samples) {
    printf("  %-44s median %8.1f us   p10 %8.1f us   p90 %8.1f us\n", what, Percentile(samples, 0.5),
           Percentile(samples, 0.1), Percentile(samples, 0.9));
}

// One run in a process of its own; the median of the per-pair ratios, or a negative value on failure.
double MeasureRatio(bool pinned) {
    std::wstring dir = TempDir();
    std::wstring file = dir + L"\\pairs_" + (pinned ? L"pinned" : L"free") + L".txt";
    bool ran = RunSelf(L"bridge-child \"" + file + L"\"" + (pinned ? L" pinned" : L""), 240000);
    std::string page = Fact(ReadText(file), "page");
    DeleteFileW(file.c_str());
    RemoveDirectoryW(dir.c_str());
    std::vector<double> bare, bridged, ratios;
    std::istringstream in(page);
    for (std::string pair; std::getline(in, pair, ';');) {
        size_t comma = pair.find(',');
        if (comma == std::string::npos) continue;
        double b = atof(pair.substr(0, comma).c_str()), c = atof(pair.substr(comma + 1).c_str());
        bare.push_back(b);
        bridged.push_back(c);
        if (b > 0) ratios.push_back(c / b);
    }
    printf("%s:\n", pinned ? "both processes on one core" : "unpinned");
    if (!ran || ratios.empty()) {
        printf("  failed%s\n", page == "missing" ? ": no bridged function reached the page" : "");
        return -1;
    }
    Print("bare: named event there and back", bare);
    Print("bridged call: page -> host hook -> int", bridged);
    printf("  %-44s median %8.2f x    p10 %8.2f x    p90 %8.2f x\n", "ratio of each pair (bridged / bare)",
           Percentile(ratios, 0.5), Percentile(ratios, 0.1), Percentile(ratios, 0.9));
    return Percentile(ratios, 0.5);
}

int Main() {
    printf("bridge_roundtrip: %d pairs after %d warm-up pairs, bare and bridged alternated call by call\n", kPairs,
           kWarmup);
    double unpinned = MeasureRatio(false);
    double pinned = MeasureRatio(true);
    if (unpinned < 0 || pinned < 0) return 1;
    printf("bridge ratio: unpinned %.2f x, one core %.2f x\n", unpinned, pinned);
    return 0;
}

}  // namespace

int main() {
    if (EnvText(L"KEL_BENCH_PIN") == L"1") SetProcessAffinityMask(GetCurrentProcess(), 1);
    // The engine starts this program as the page's renderer.
    CefRefPtr<CefApp> rendererApp = new BenchRendererApp;
    int code = CefExecuteProcess(CefMainArgs(GetModuleHandleW(nullptr)), rendererApp, nullptr);
    if (code >= 0) return code;
    rendererApp = nullptr;

    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"bridge-child" && argc > 2) return BridgeChild(argv[2], argc > 3 && std::wstring(argv[3]) == L"pinned");
    setvbuf(stdout, nullptr, _IONBF, 0);
    return Main();
}
