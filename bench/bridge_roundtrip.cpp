// Round trips between a renderer and the browser process, measured side by side under the same Wine:
//   bare    a named event set by one process and waited for by another, which sets a second one back;
//   raw     the engine's path a bridged call takes: a page's V8 function sends a process message and waits
//           for an event that the browser's UI thread sets (this program is its own renderer);
//   bridge  a page calling a bridged function of the real browser core in kelRenderer.exe, whose host hook
//           sets an int.
// Page-side times come from performance.now() around each call. Each part runs in a process of its own.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "include/cef_app.h"
#include "include/cef_client.h"
#include "include/cef_v8.h"
#include "browser_core.h"
#include "cef_web_browser_object.h"
#include "host_log.h"

namespace {

const int kWarmup = 200;
const int kSamples = 2000;

double NowUs() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) * 1e6 / static_cast<double>(frequency.QuadPart);
}

std::wstring SelfPath() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

std::wstring SelfDir() {
    std::wstring p = SelfPath();
    return p.substr(0, p.find_last_of(L'\\'));
}

std::vector<double> ParseList(const std::string& text) {
    std::vector<double> out;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) out.push_back(atof(item.c_str()));
    return out;
}

std::string JoinList(const std::vector<double>& values) {
    std::string out;
    char buf[32];
    for (double v : values) {
        snprintf(buf, sizeof buf, "%.2f", v);
        out += (out.empty() ? "" : ",") + std::string(buf);
    }
    return out;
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

// A page that times kSamples calls of call() after kWarmup, and the clock's own cost, then hands both to
// report(text).
std::string BenchPage(const char* call, const char* report) {
    char script[1024];
    snprintf(script, sizeof script,
             "function run() {"
             "  if (typeof %s !== 'function' || typeof %s !== 'function') { document.title = 'missing'; return; }"
             "  var s = [], c = [], i, t0, t1;"
             "  for (i = 0; i < %d; ++i) {"
             "    t0 = performance.now(); %s(); t1 = performance.now();"
             "    if (i >= %d) s.push(((t1 - t0) * 1000).toFixed(2));"
             "  }"
             "  for (i = 0; i < 1000; ++i) { t0 = performance.now(); t1 = performance.now();"
             "    c.push(((t1 - t0) * 1000).toFixed(2)); }"
             "  %s(s.join(',') + ';' + c.join(','));"
             "}"
             "setTimeout(run, 200);",
             call, report, kWarmup + kSamples, call, kWarmup, report);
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

// ---- bare: two processes and two named events ----

int BareChild(const std::wstring& ping, const std::wstring& pong, DWORD parent) {
    HANDLE handles[2] = {OpenEventW(EVENT_ALL_ACCESS, FALSE, ping.c_str()),
                         OpenProcess(SYNCHRONIZE, FALSE, parent)};
    HANDLE back = OpenEventW(EVENT_ALL_ACCESS, FALSE, pong.c_str());
    if (!handles[0] || !handles[1] || !back) return 1;
    while (WaitForMultipleObjects(2, handles, FALSE, 30000) == WAIT_OBJECT_0) SetEvent(back);
    return 0;
}

bool RunBare(std::vector<double>* samples) {
    std::wstring tag = std::to_wstring(GetCurrentProcessId());
    std::wstring ping = L"kel_bench_ping_" + tag, pong = L"kel_bench_pong_" + tag;
    HANDLE pingEvent = CreateEventW(nullptr, FALSE, FALSE, ping.c_str());
    HANDLE pongEvent = CreateEventW(nullptr, FALSE, FALSE, pong.c_str());
    std::wstring cmd = L"\"" + SelfPath() + L"\" bare-child " + ping + L" " + pong + L" " + tag;
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    CloseHandle(pi.hThread);
    bool ok = true;
    for (int i = 0; i < kWarmup + kSamples && ok; ++i) {
        double t0 = NowUs();
        SetEvent(pingEvent);
        ok = WaitForSingleObject(pongEvent, 10000) == WAIT_OBJECT_0;
        double t1 = NowUs();
        if (i >= kWarmup) samples->push_back(t1 - t0);
    }
    TerminateProcess(pi.hProcess, 0);
    CloseHandle(pi.hProcess);
    CloseHandle(pingEvent);
    CloseHandle(pongEvent);
    return ok;
}

// ---- pipe: a frame through a named pipe as the engine's channel carries it, an event back ----
// As in the engine: the reader owns the pipe and reads it overlapped; the writer opened it and writes
// synchronously.

int PipeChild(const std::wstring& pipe, const std::wstring& pong, DWORD parent) {
    HANDLE in = CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 64 * 1024, 64 * 1024, 0, nullptr);
    HANDLE back = OpenEventW(EVENT_ALL_ACCESS, FALSE, pong.c_str());
    HANDLE read = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE parentProcess = OpenProcess(SYNCHRONIZE, FALSE, parent);
    if (in == INVALID_HANDLE_VALUE || !back || !parentProcess) return 1;
    SetEvent(back);  // the pipe is there
    OVERLAPPED connect = {};
    connect.hEvent = read;
    if (!ConnectNamedPipe(in, &connect) && GetLastError() == ERROR_IO_PENDING) {
        HANDLE waits[2] = {read, parentProcess};
        if (WaitForMultipleObjects(2, waits, FALSE, 30000) != WAIT_OBJECT_0) return 1;
    }
    char buf[4096];
    for (;;) {
        OVERLAPPED ov = {};
        ov.hEvent = read;
        DWORD got = 0;
        if (!ReadFile(in, buf, sizeof buf, nullptr, &ov)) {
            if (GetLastError() != ERROR_IO_PENDING) return 0;
            HANDLE waits[2] = {read, parentProcess};
            if (WaitForMultipleObjects(2, waits, FALSE, 30000) != WAIT_OBJECT_0) return 0;
        }
        if (!GetOverlappedResult(in, &ov, &got, FALSE) || got == 0) return 0;
        SetEvent(back);
    }
}

bool RunPipe(std::vector<double>* samples) {
    std::wstring tag = std::to_wstring(GetCurrentProcessId());
    std::wstring pipe = L"\\\\.\\pipe\\kel_bench_pipe_" + tag, pong = L"kel_bench_pipe_pong_" + tag;
    HANDLE pongEvent = CreateEventW(nullptr, FALSE, FALSE, pong.c_str());
    std::wstring cmd = L"\"" + SelfPath() + L"\" pipe-child " + pipe + L" " + pong + L" " + tag;
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    CloseHandle(pi.hThread);
    HANDLE out = INVALID_HANDLE_VALUE;
    if (WaitForSingleObject(pongEvent, 10000) == WAIT_OBJECT_0)
        out = CreateFileW(pipe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    bool ok = out != INVALID_HANDLE_VALUE;
    char frame[96] = {};
    for (int i = 0; i < kWarmup + kSamples && ok; ++i) {
        double t0 = NowUs();
        DWORD put = 0;
        ok = WriteFile(out, frame, sizeof frame, &put, nullptr) &&
             WaitForSingleObject(pongEvent, 10000) == WAIT_OBJECT_0;
        double t1 = NowUs();
        if (i >= kWarmup) samples->push_back(t1 - t0);
    }
    TerminateProcess(pi.hProcess, 0);
    CloseHandle(pi.hProcess);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    CloseHandle(pongEvent);
    return ok;
}

// ---- raw: the engine's message path, this program as its own renderer ----

// Renderer side: rawCall() sends "rawCall" with its send time and waits for the event the browser sets;
// report(text) sends the page's text and the renderer's own per-call times.
std::vector<double> g_rendererLegs;  // send to wake, per call, renderer's main thread only

class RawHandler : public CefV8Handler {
public:
    bool Execute(const CefString& name, CefRefPtr<CefV8Value>, const CefV8ValueList& arguments,
                 CefRefPtr<CefV8Value>& retval, CefString&) override {
        CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
        if (name == CefString("benchReport")) {
            CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("benchReport");
            m->GetArgumentList()->SetString(0, arguments.empty() ? CefString() : arguments[0]->GetStringValue());
            m->GetArgumentList()->SetString(1, JoinList(g_rendererLegs));
            context->GetBrowser()->SendProcessMessage(PID_BROWSER, m);
            return true;
        }
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, L"kel_bench_rawCall");
        CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("rawCall");
        double sent = NowUs();
        m->GetArgumentList()->SetDouble(0, sent);
        context->GetBrowser()->SendProcessMessage(PID_BROWSER, m);
        WaitForSingleObject(event, INFINITE);
        g_rendererLegs.push_back(NowUs() - sent);
        CloseHandle(event);
        retval = CefV8Value::CreateInt(1);
        return true;
    }
    IMPLEMENT_REFCOUNTING(RawHandler);
};

class RawApp : public CefApp, public CefRenderProcessHandler {
public:
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
    void OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context> context) override {
        CefRefPtr<CefV8Handler> handler = new RawHandler;
        for (const char* name : {"rawCall", "benchReport"})
            context->GetGlobal()->SetValue(name, CefV8Value::CreateFunction(name, handler),
                                           V8_PROPERTY_ATTRIBUTE_READONLY);
    }
    IMPLEMENT_REFCOUNTING(RawApp);
};

// Browser side, on the engine's UI thread: sets the call's event; keeps the send-to-handler time and the
// handler's own time.
class RawClient : public CefClient {
public:
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefProcessId,
                                  CefRefPtr<CefProcessMessage> message) override {
        double arrived = NowUs();
        std::string name = message->GetName().ToString();
        if (name == "rawCall") {
            HANDLE event = OpenEventW(EVENT_ALL_ACCESS, FALSE, L"kel_bench_rawCall");
            if (event) {
                SetEvent(event);
                CloseHandle(event);
            }
            dispatch.push_back(arrived - message->GetArgumentList()->GetDouble(0));
            handling.push_back(NowUs() - arrived);
            return true;
        }
        if (name == "benchReport") {
            page = message->GetArgumentList()->GetString(0).ToString();
            renderer = message->GetArgumentList()->GetString(1).ToString();
            done = true;
            return true;
        }
        return false;
    }
    std::vector<double> dispatch, handling;
    std::string page, renderer;
    std::atomic<bool> done{false};
    IMPLEMENT_REFCOUNTING(RawClient);
};

int RawChild(const std::wstring& resultFile) {
    CefSettings settings;
    settings.multi_threaded_message_loop = 1;
    settings.no_sandbox = 1;
    settings.log_severity = LOGSEVERITY_DISABLE;
    CefRefPtr<CefApp> app = new RawApp;
    if (!CefInitialize(CefMainArgs(GetModuleHandleW(nullptr)), settings, app, nullptr)) return 2;
    std::wstring dir = TempDir();
    std::wstring url = WritePage(dir, L"raw.html", BenchPage("rawCall", "benchReport"));
    CefRefPtr<RawClient> client = new RawClient;
    CefWindowInfo info;
    info.SetAsPopup(nullptr, L"kel bench raw");
    CefBrowserSettings browserSettings;
    CefBrowserHost::CreateBrowser(info, client.get(), url, browserSettings, nullptr);
    DWORD start = GetTickCount();
    while (!client->done && GetTickCount() - start < 120000) Sleep(10);
    std::string facts = "page=" + client->page + "\nrenderer=" + client->renderer +
                        "\ndispatch=" + JoinList(client->dispatch) + "\nhandling=" + JoinList(client->handling) +
                        "\n";
    WriteText(resultFile, facts);
    CefShutdown();
    DeleteFileW((dir + L"\\raw.html").c_str());
    RemoveDirectoryW(dir.c_str());
    return client->done ? 0 : 3;
}

// ---- bridge: the browser core with kelRenderer.exe ----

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

int BridgeChild(const std::wstring& resultFile) {
    SetCurrentDirectoryW(SelfDir().c_str());  // kelRenderer.exe lies beside this program
    if (!StartBrowserCore(GetModuleHandleW(nullptr), 0, 0, nullptr)) return 2;
    std::wstring dir = TempDir();
    std::wstring url = WritePage(dir, L"bridge.html", BenchPage("benchCall", "benchReport"));
    BenchHost host;
    CCefWebBrowser* browser = new CCefWebBrowser();
    browser->RegisterExternalFunction("benchCall", nullptr);
    browser->RegisterExternalFunction("benchReport", nullptr);
    HWND window = CreateWindowExW(0, L"STATIC", L"kel bench bridge", WS_OVERLAPPEDWINDOW, 0, 0, 320, 240, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    RECT rect = {0, 0, 320, 240};
    browser->Create(window, rect, url.c_str(), &host, 0, nullptr, 0, 0);
    DWORD start = GetTickCount();
    auto missing = [&host] {
        for (const std::string& text : host.Texts())
            if (text == "OnTitleChange missing") return true;
        return false;
    };
    while (!host.done && !missing() && GetTickCount() - start < 120000) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    WriteText(resultFile, "page=" + (host.done ? host.page : std::string(missing() ? "missing" : "")) + "\n");
    DestroyWindow(window);
    CefShutdown();
    DeleteFileW((dir + L"\\bridge.html").c_str());
    RemoveDirectoryW(dir.c_str());
    return host.done ? 0 : 3;
}

// Median cost of one operation, timed kSamples times in this process.
std::vector<double> TimeOperation(const std::function<void()>& operation) {
    std::vector<double> samples;
    for (int i = 0; i < kWarmup + kSamples; ++i) {
        double t0 = NowUs();
        operation();
        double t1 = NowUs();
        if (i >= kWarmup) samples.push_back(t1 - t0);
    }
    return samples;
}

void Print(const char* what, const std::vector<double>& samples);

// What a bridged call does besides the engine's path, one piece at a time in one process.
void PrintObjectCosts() {
    std::wstring tag = std::to_wstring(GetCurrentProcessId());
    std::wstring mappingName = L"kel_bench_map_" + tag, eventName = L"kel_bench_event_" + tag;
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64 * 1024 * 1024,
                                        mappingName.c_str());
    HANDLE keptEvent = CreateEventW(nullptr, FALSE, FALSE, eventName.c_str());
    printf("  single operations in one process (what a bridged call adds to the raw path):\n");
    Print("    open the 64 MiB mapping by name, map, write, unmap, close", TimeOperation([&] {
              HANDLE m = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, mappingName.c_str());
              void* view = m ? MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0) : nullptr;
              if (view) {
                  static_cast<int*>(view)[0] = 2;
                  UnmapViewOfFile(view);
              }
              if (m) CloseHandle(m);
          }));
    Print("    open an event by name, set it, close", TimeOperation([&] {
              HANDLE e = OpenEventW(EVENT_ALL_ACCESS, FALSE, eventName.c_str());
              if (e) {
                  SetEvent(e);
                  CloseHandle(e);
              }
          }));
    Print("    create a named event, close (the renderer's per-call event)", TimeOperation([&] {
              HANDLE e = CreateEventW(nullptr, FALSE, FALSE, (eventName + L"_call").c_str());
              if (e) CloseHandle(e);
          }));
    Print("    named mutex: create, wait, release, close (call guard)", TimeOperation([&] {
              HANDLE m = CreateMutexW(nullptr, FALSE, (eventName + L"_guard").c_str());
              if (m && WaitForSingleObject(m, INFINITE) == WAIT_OBJECT_0) ReleaseMutex(m);
              if (m) CloseHandle(m);
          }));
    Print("    open a process for SYNCHRONIZE, close", TimeOperation([&] {
              HANDLE p = OpenProcess(SYNCHRONIZE, FALSE, GetCurrentProcessId());
              if (p) CloseHandle(p);
          }));
    printf("  the same with the handles kept, as a bridged call now uses them:\n");
    HANDLE keptGuard = CreateMutexW(nullptr, FALSE, (eventName + L"_kept_guard").c_str());
    Print("    kept named mutex: wait, release (call guard)", TimeOperation([&] {
              if (keptGuard && WaitForSingleObject(keptGuard, INFINITE) == WAIT_OBJECT_0) ReleaseMutex(keptGuard);
          }));
    Print("    kept event: set, then a zero wait takes the signal", TimeOperation([&] {
              SetEvent(keptEvent);
              WaitForSingleObject(keptEvent, 0);
          }));
    if (keptGuard) CloseHandle(keptGuard);
    WaitForSingleObject(keptEvent, 0);
    CloseHandle(keptEvent);
    CloseHandle(mapping);
}

void Print(const char* what, const std::vector<double>& samples) {
    printf("  %-62s median %8.1f us   p99 %8.1f us   (%zu samples)\n", what, Percentile(samples, 0.5),
           Percentile(samples, 0.99), samples.size());
}

// The page's report: "<call times>;<clock costs>", or "missing" when the page had no such function.
bool SplitPage(const std::string& page, std::vector<double>* calls, std::vector<double>* clock) {
    size_t semi = page.find(';');
    if (semi == std::string::npos) return false;
    *calls = ParseList(page.substr(0, semi));
    *clock = ParseList(page.substr(semi + 1));
    return !calls->empty();
}

int Main() {
    printf("bridge_roundtrip: %d samples after %d warm-up calls each\n", kSamples, kWarmup);
    std::vector<double> bare;
    if (!RunBare(&bare)) {
        printf("bare round trip failed\n");
        return 1;
    }
    Print("bare: named event there and back, two processes", bare);

    std::vector<double> piped;
    if (RunPipe(&piped))
        Print("pipe: a frame through a named pipe, an event back", piped);
    else
        printf("  pipe round trip failed\n");

    std::wstring dir = TempDir();
    std::wstring rawFile = dir + L"\\raw.txt", bridgeFile = dir + L"\\bridge.txt";
    std::vector<double> rawCalls, rawClock;
    if (RunSelf(L"raw-child \"" + rawFile + L"\"", 180000) &&
        SplitPage(Fact(ReadText(rawFile), "page"), &rawCalls, &rawClock)) {
        std::string facts = ReadText(rawFile);
        Print("raw engine path: page call (V8 -> message -> UI -> event)", rawCalls);
        Print("  renderer: send to wake", ParseList(Fact(facts, "renderer")));
        Print("  send to browser UI handler", ParseList(Fact(facts, "dispatch")));
        Print("  browser handler (open event, set)", ParseList(Fact(facts, "handling")));
        Print("  page clock, two reads", rawClock);
    } else {
        printf("  raw engine path: failed\n");
    }

    std::vector<double> bridgeCalls, bridgeClock;
    bool bridged = RunSelf(L"bridge-child \"" + bridgeFile + L"\"", 180000);
    std::string page = Fact(ReadText(bridgeFile), "page");
    if (bridged && SplitPage(page, &bridgeCalls, &bridgeClock)) {
        Print("bridged call: page -> kelRenderer -> host hook -> int", bridgeCalls);
        double ratio = Percentile(bridgeCalls, 0.5) / Percentile(bare, 0.5);
        printf("  ratio bridged/bare (median): %.2f   (target: within 2x)\n", ratio);
    } else {
        printf("  bridged call: %s\n", page == "missing" || page.empty()
                                         ? "no bridged function reached the page (the bridge is not built in)"
                                         : "failed");
    }
    if (!rawCalls.empty()) printf("  ratio raw/bare (median): %.2f\n", Percentile(rawCalls, 0.5) / Percentile(bare, 0.5));
    PrintObjectCosts();
    DeleteFileW(rawFile.c_str());
    DeleteFileW(bridgeFile.c_str());
    RemoveDirectoryW(dir.c_str());
    return 0;
}

}  // namespace

int main() {
    // The engine starts this program as the raw part's renderer.
    CefRefPtr<CefApp> rawApp = new RawApp;
    int code = CefExecuteProcess(CefMainArgs(GetModuleHandleW(nullptr)), rawApp, nullptr);
    if (code >= 0) return code;

    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"bare-child" && argc > 4) return BareChild(argv[2], argv[3], wcstoul(argv[4], nullptr, 10));
    if (mode == L"pipe-child" && argc > 4) return PipeChild(argv[2], argv[3], wcstoul(argv[4], nullptr, 10));
    if (mode == L"raw-child" && argc > 2) return RawChild(argv[2]);
    if (mode == L"bridge-child" && argc > 2) return BridgeChild(argv[2]);
    setvbuf(stdout, nullptr, _IONBF, 0);
    return Main();
}
