// winsock2.h before windows.h
#include <winsock2.h>

#include "bridge_host.h"
// after windows.h

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "include/cef_app.h"
#include "include/cef_drag_data.h"
#include "include/cef_task.h"
#include "bridge_memory.h"
#include "browser_core.h"
#include "cef_web_browser_object.h"
#include "host_log.h"
#include "test_env.h"
#include "v8_handler.h"
#include "web_client.h"

namespace bridge_test {
namespace {

// Turns line breaks into escapes so that each fact or event stays on one line of the result file,
// which RunHost splits by line.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

// What the host saw, in order; written to the result file at the end (or before the host ends itself).
class Recorder {
public:
    // Every member takes m_lock, so facts and events can be added from any thread and Write sees
    // one consistent state.
    void Fact(const std::string& key, const std::string& value) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_facts[key] = value;
    }
    void Event(const std::string& text) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_events.push_back(text);
    }
    bool HasFact(const std::string& key) {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_facts.count(key) != 0;
    }
    int CountEvents(const std::string& text) {
        std::lock_guard<std::mutex> hold(m_lock);
        int n = 0;
        for (auto& e : m_events) n += e == text;
        return n;
    }
    // Formats under the lock and writes the file after releasing it, so a slow write never blocks
    // Fact or Event.
    void Write(const std::wstring& file) {
        std::ostringstream out;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            for (auto& f : m_facts) out << "fact " << f.first << "=" << Escape(f.second) << "\n";
            for (auto& e : m_events) out << "event " << Escape(e) << "\n";
        }
        kel_test::WriteFileBytes(file, out.str());
    }

private:
    std::mutex m_lock;
    // Keyed facts; a later value for the same key replaces the earlier one.
    std::map<std::string, std::string> m_facts;
    // Events in arrival order; duplicates are kept, because CountEvents counts them.
    std::vector<std::string> m_events;
};

// A null text becomes "(null)", so records can tell it apart from an empty text.
std::string U8(const wchar_t* text) { return text ? CefString(text).ToString() : std::string("(null)"); }

// Waits until a field of the call lock of this browser process's renderers changes from what it is now. It
// keeps the calling thread (the UI thread) from every message meanwhile, as a slow host function does.
bool WaitForCallLockChange(volatile LONG SharedCallLock::Block::*field, DWORD timeoutMs) {
    // The call lock's mapping is named after this process's id, because the renderers of this
    // browser process share it.
    wchar_t name[260];
    FormatCallLockName(name, 260, static_cast<int>(GetCurrentProcessId()));
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, name);
    auto* block = mapping ? static_cast<SharedCallLock::Block*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0))
                          : nullptr;
    bool changed = false;
    if (block) {
        // field points to a member, so the same loop can watch callSeq or owner; the starting
        // value is taken once.
        const LONG current = block->*field;
        // The unsigned tick difference keeps the timeout correct across the tick counter's
        // wraparound; it polls every 5 ms and returns false if the mapping cannot be opened or the
        // field never changes.
        for (DWORD start = GetTickCount(); !changed && GetTickCount() - start < timeoutMs; Sleep(5))
            changed = block->*field != current;
        UnmapViewOfFile(block);
    }
    if (mapping) CloseHandle(mapping);
    return changed;
}

// The execute hook's answers, by function name.
void Answer(const std::string& name, int argc, const wchar_t** argv, ICefV8Retval* retval,
            const std::string& tag, Recorder& rec) {
    // "report" needs no result slot; with fewer than two arguments it records nothing.
    if (name == "report") {
        if (argc >= 2) {
            rec.Fact(U8(argv[0]), U8(argv[1]));
            rec.Event("report" + tag + " " + U8(argv[0]) + "=" + U8(argv[1]));
        }
        return;
    }
    // Every other name writes a result, so a call without a result slot gets nothing.
    if (!retval) return;
    if (name == "noArgs") {
        // With zero arguments, a non-null argv gives 100 and a null argv gives 0, so the page can
        // tell whether argv was passed.
        retval->SetInt(argc + (argv ? 100 : 0));
    } else if (name == "retInt") {
        retval->SetInt(-5);
    } else if (name == "retEmpty") {
        retval->SetString(L"");
    } else if (name == "retWide") {
        retval->SetString(L"\u4e2d\u6587 \u00e9");
    } else if (name == "retTrue") {
        retval->SetBool(2);
    } else if (name == "retFalse") {
        retval->SetBool(0);
    } else if (name == "retNullText") {
        retval->SetInt(7);
        // An int followed by a null text gives a string without text, never the int.
        retval->SetString(nullptr);
    } else if (name == "echo") {
        std::wstring joined;
        // For example, arguments "a" and "b" give "a|b".
        for (int i = 0; i < argc; ++i) joined += (i ? L"|" : L"") + std::wstring(argv[i]);
        retval->SetString(joined.c_str());
    } else if (name == "units") {
        // The first argument's UTF-16 units as the host received them, in hex.
        std::wstring hex;
        wchar_t unit[8];
        for (const wchar_t* p = argc > 0 && argv[0] ? argv[0] : L""; *p; ++p) {
            // The cast through unsigned short prints each unit as exactly four hex digits: 'a' as
            // "0061 ", U+4E2D as "4e2d ".
            swprintf(unit, 8, L"%04x ", static_cast<unsigned>(static_cast<unsigned short>(*p)));
            hex += unit;
        }
        retval->SetString(hex.c_str());
    } else if (name == "retBig") {
        // 100000 'x' then "end" makes 100003 units, so the page can check that the tail survives
        // the transfer.
        std::wstring big(100000, L'x');
        big += L"end";
        retval->SetString(big.c_str());
    } else if (name == "recordClear") {
        // The record left by the previous call: all zero, over the whole mapping.
        wchar_t mappingName[260];
        // The record mapping is named after this host process's id; "clear" means the view opened,
        // is at least 64 MiB, and every 8-byte word in it is zero.
        swprintf(mappingName, 260, L"%d_V8RetvalMapView", static_cast<int>(GetCurrentProcessId()));
        HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, mappingName);
        const unsigned char* view =
            mapping ? static_cast<const unsigned char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0))
                    : nullptr;
        size_t size = MappedViewSize(view);
        bool zero = view && size >= 64u * 1024 * 1024;
        // Steps one 8-byte word at a time and stops at the first nonzero word.
        for (size_t i = 0; zero && i < size; i += sizeof(uint64_t))
            zero = *reinterpret_cast<const uint64_t*>(view + i) == 0;
        if (view) UnmapViewOfFile(view);
        if (mapping) CloseHandle(mapping);
        retval->SetBool(zero);
    } else if (name == "eventOpen") {
        wchar_t eventName[300];
        // True only if an event named for this process and "eventOpen" exists while this call
        // runs.
        FormatCallEventName(eventName, 300, static_cast<int>(GetCurrentProcessId()), L"eventOpen");
        HANDLE event = OpenEventW(EVENT_ALL_ACCESS, FALSE, eventName);
        retval->SetBool(event != nullptr);
        if (event) CloseHandle(event);
    } else if (name == "extA" || name == "extB") {
        // Both names are registered under the "ext" object, and each answers with its own letter.
        retval->SetString(name == "extA" ? L"A" : L"B");
    } else if (name == "who") {
        std::wstring answer = std::wstring(argc > 0 ? argv[0] : L"") + L":" + (argc > 1 ? argv[1] : L"") +
                              L":" + CefString(tag).ToWString();
        retval->SetString(answer.c_str());
    } else if (name == "held") {
        // The first call is answered only once another call has begun; each answer names its browser. The
        // later call is answered once its caller has let go of the lock, or after a while: a caller that took
        // the first call's answer for its own lets go at once.
        static bool first = true;
        // first is static, so only the first "held" call in this process waits up to 20 s for
        // callSeq to change, meaning another call has begun; a later call waits up to 3 s for
        // owner to change.
        if (first) {
            first = false;
            rec.Event("held" + tag);
            rec.Fact("next_call_began", std::to_string(WaitForCallLockChange(&SharedCallLock::Block::callSeq, 20000)));
        } else {
            rec.Fact("caller_let_go_unanswered",
                     std::to_string(WaitForCallLockChange(&SharedCallLock::Block::owner, 3000)));
        }
        // The answer names the browser's tag, so a page can tell whether the answer it got was its
        // own.
        retval->SetString(CefString("held" + tag).ToWString().c_str());
    } else if (name == "die") {
        // Ends with exit code 7 and no cleanup; the "die" scenario wrote the result file before
        // this.
        TerminateProcess(GetCurrentProcess(), 7);
    } else if (name == "counted") {
        // A static counter shared by all browsers and calls, so the answers run 1, 2, 3 and so on.
        static int count = 0;
        retval->SetInt(++count);
    } else if (name == "strayCountedSignal") {
        // A signal of the function's event that no call waits for, left pending: as when a caller died
        // before its answer came. The handle is kept so that the signal stays whoever else holds the event.
        wchar_t eventName[300];
        FormatCallEventName(eventName, 300, static_cast<int>(GetCurrentProcessId()), L"counted");
        // An auto-reset event created or opened under the "counted" function's name; it is static,
        // so it is made once and its handle is held for the process's life.
        static HANDLE stray = CreateEventW(nullptr, FALSE, FALSE, eventName);
        retval->SetBool(stray && SetEvent(stray));
    }
}

class BridgeHost : public LoggingHost {
public:
    BridgeHost(const std::string& tag, Recorder& rec) : m_tag(tag), m_rec(rec) {}
    void OnExternalInvoke(ICefWebBrowser* browser, int reserved, const wchar_t* name, int argc,
                          const wchar_t** argv, ICefV8Retval* retval) override {
        // The base class logs the call first; Has and Count read that log.
        LoggingHost::OnExternalInvoke(browser, reserved, name, argc, argv, retval);
        std::string n = U8(name);
        if (n != "report") {
            // For example, "invoke1 tick 0 null" is a "tick" call from the second browser with no
            // arguments and a null argv.
            std::string line =
                "invoke" + m_tag + " " + n + " " + std::to_string(argc) + (argv ? "" : " null");
            for (int i = 0; i < argc; ++i) line += " [" + U8(argv[i]) + "]";
            if (!retval) line += " noresult";
            m_rec.Event(line);
        }
        Answer(n, argc, argv, retval, m_tag, m_rec);
    }

private:
    std::string m_tag;
    Recorder& m_rec;
};

LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // WM_CLOSE destroys the window directly.
    if (message == WM_CLOSE) {
        DestroyWindow(window);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND MakeHostWindow() {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = HostWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KelBridgeTestHostWindow";
    // On a second call the class already exists and RegisterClassExW fails, but CreateWindowExW
    // still finds the class by its name.
    RegisterClassExW(&wc);
    std::wstring title = L"kelcore bridge host " + std::to_wstring(GetCurrentProcessId());
    return CreateWindowExW(0, wc.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640,
                           480, nullptr, nullptr, wc.hInstance, nullptr);
}

// Keeps the engine's UI thread busy for a while, so that what the engine receives meanwhile queues up.
class SleepTask : public CefTask {
public:
    explicit SleepTask(DWORD ms) : m_ms(ms) {}
    // Blocks whichever thread runs it; posted to TID_UI, it stalls the engine's UI thread.
    void Execute() override { Sleep(m_ms); }

private:
    DWORD m_ms;
    IMPLEMENT_REFCOUNTING(SleepTask);
};

bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    return kel_test::PumpMessagesUntil(done, timeoutMs);
}

// Exact matches against the host's log texts.
bool Has(LoggingHost& host, const std::string& text) {
    for (auto& t : host.Texts())
        if (t == text) return true;
    return false;
}

int Count(LoggingHost& host, const std::string& text) {
    int n = 0;
    for (auto& t : host.Texts()) n += t == text;
    return n;
}

// Ids of this process's child processes named kelRenderer.exe.
std::vector<DWORD> RendererChildren() { return kel_test::ChildProcessesNamed(L"kelRenderer.exe"); }

// Every page function the first browser registers; the hook sets no result for "retNone", "tick",
// "notifyDrop", "bad\\name" or "", so their results stay as the engine leaves them.
const char* const kWindowFunctions[] = {"report",     "noArgs",      "retNone",   "retInt",      "retEmpty",
                                        "retWide",    "retTrue",     "retFalse",  "retNullText", "echo",
                                        "retBig",     "recordClear", "eventOpen", "who",         "die",
                                        "notifyDrop", "bad\\name",   "",          "tick",        "counted",
                                        "strayCountedSignal", "units", "held"};

std::wstring W(const std::string& s) { return CefString(s).ToWString(); }

}  // namespace

// args: result file, scenario, page address.
KEL_TEST_CHILD(bridge_host) {
    // Exit code 90 when arguments are missing.
    if (args.size() < 3) return 90;
    SetCurrentDirectoryW(kel_test::ExecutableDir().c_str());  // kelRenderer.exe lies beside the test
    const std::wstring& resultFile = args[0];
    const std::string scenario = CefString(args[1]).ToString();
    const std::wstring url = args[2];
    Recorder rec;
    // Each fact is "0" or "1", because std::to_string turns a bool into an int.
    rec.Fact("started", std::to_string(StartBrowserCore(GetModuleHandleW(nullptr), 0, 0, nullptr)));
    HWND window = MakeHostWindow();
    RECT rect = {0, 0, 640, 480};
    BridgeHost host0("0", rec), host1("1", rec);

    CCefWebBrowser* first = new CCefWebBrowser();
    CCefWebBrowser* second = nullptr;
    // Registered before Create, so the first page sees all of them.
    for (const char* name : kWindowFunctions) first->RegisterExternalFunction(name, nullptr);
    first->RegisterExternalFunction("extA", "ext");
    first->RegisterExternalFunction("extB", "ext");
    first->Create(window, rect, url.c_str(), &host0, 0, nullptr, 0, 0);
    // The host's log line for a successful load of the starting page; later counts of this line
    // reveal reloads.
    const std::string loadEnd = "OnLoadEnd " + CefString(url).ToString() + " 200";
    rec.Fact("loaded", std::to_string(PumpUntil([&] { return Has(host0, loadEnd); }, 20000)));

    auto run = [&](CCefWebBrowser* browser, const std::string& code) {
        browser->ExecuteJavaScript(W(code).c_str(), nullptr);
    };
    auto waitFact = [&](const std::string& key) {
        return PumpUntil([&] { return rec.HasFact(key); }, 20000);
    };

    if (scenario == "calls") {
        // A drag of two files that the client lets in, replayed by the page's notifyDrop calls.
        CefRefPtr<CefDragData> drag = CefDragData::Create();
        drag->AddFile(L"C:\\drop\\one.txt", L"one.txt");
        // The second file name holds a non-ASCII character, so the test also covers wide text.
        drag->AddFile(L"C:\\drop\\\u4e8c.txt", L"\u4e8c.txt");
        first->GetClient()->OnDragEnter(nullptr, drag, DRAG_OPERATION_COPY);
        run(first, "runCalls()");
        // Each waitFact pumps for up to 20 s, and && stops at the first wait that runs out.
        rec.Fact("done_in_time",
                 std::to_string(waitFact("done") && waitFact("frame_same") && waitFact("frame_cross")));
    } else if (scenario == "late") {
        // A function registered after the first browser exists reaches pages with the next browser creation.
        rec.Fact("wait0", std::to_string(waitFact("late")));
        // Registered only after the page's first report of "late".
        first->RegisterExternalFunction("late", nullptr);
        first->Reload();
        PumpUntil([&] { return Count(host0, loadEnd) >= 2; }, 20000);
        // Two reports of "late=undefined", one before and one after the reload, show that a reload
        // alone does not bring in the new function.
        rec.Fact("reload0", std::to_string(PumpUntil(
                                [&] { return rec.CountEvents("report0 late=undefined") >= 2; }, 20000)));
        second = new CCefWebBrowser();
        second->Create(window, rect, url.c_str(), &host1, 0, nullptr, 0, 0);
        rec.Fact("second", std::to_string(PumpUntil(
                               [&] { return rec.CountEvents("report1 late=function") >= 1; }, 20000)));
        first->Reload();
        rec.Fact("reload1", std::to_string(PumpUntil(
                                [&] { return rec.CountEvents("report0 late=function") >= 1; }, 20000)));
    } else if (scenario == "reload") {
        run(first, "report('result', String(pageReload()))");
        rec.Fact("reloaded", std::to_string(PumpUntil([&] { return Count(host0, loadEnd) >= 2; }, 20000)));
    } else if (scenario == "concurrent") {
        second = new CCefWebBrowser();
        second->Create(window, rect, url.c_str(), &host1, 0, nullptr, 0, 0);
        rec.Fact("loaded1", std::to_string(PumpUntil([&] { return Has(host1, loadEnd); }, 20000)));
        // Both renderers start calling at once.
        run(first, "start('0')");
        run(second, "start('1')");
        rec.Fact("finished", std::to_string(waitFact("bad0") && waitFact("bad1")));
    } else if (scenario == "lateAnswer") {
        // Both pages call "held"; the renderer whose call came first is ended while its call is held, the
        // other's call begins meanwhile, and only then is the first call answered.
        std::vector<DWORD> renderers = RendererChildren();
        second = new CCefWebBrowser();
        second->Create(window, rect, url.c_str(), &host1, 0, nullptr, 0, 0);
        rec.Fact("loaded1", std::to_string(PumpUntil([&] { return Has(host1, loadEnd); }, 20000)));
        for (DWORD id : RendererChildren())
            if (std::find(renderers.begin(), renderers.end(), id) == renderers.end()) renderers.push_back(id);
        rec.Fact("renderers", std::to_string(renderers.size()));
        run(first, "report('answer0', held())");
        run(second, "report('answer1', held())");
        PumpUntil([&] { return rec.CountEvents("held0") + rec.CountEvents("held1") > 0; }, 20000);
        // The tag that first recorded "held" is the renderer whose call is being held.
        const int heldTag = rec.CountEvents("held0") ? 0 : 1;
        rec.Fact("held", std::to_string(heldTag));
        // A renderer is ended only when exactly two are known; otherwise none is ended.
        HANDLE process = renderers.size() == 2
                             ? OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, renderers[heldTag])
                             : nullptr;
        if (process) {
            TerminateProcess(process, 1);
            WaitForSingleObject(process, 10000);
            CloseHandle(process);
        }
        // The surviving page's answer must still arrive; its fact ends this wait.
        waitFact("answer" + std::to_string(1 - heldTag));
    } else if (scenario == "proxy" || scenario == "guard") {
        // args[3]: the PAC file's address. Each step: a bridged call, then a load whose route the test
        // checks.
        const std::wstring pacUrl = args.size() > 3 ? args[3] : L"";
        auto load = [&](const std::wstring& next, const std::string& key) {
            first->LoadURL(next.c_str());
            std::string end = "OnLoadEnd " + CefString(next).ToString() + " ";
            std::string error = "OnLoadError " + CefString(next).ToString() + " ";
            // rfind(prefix, 0) == 0 is a prefix test, so a load end with any status or a load
            // error ends the wait.
            bool done = PumpUntil(
                [&] {
                    for (auto& t : host0.Texts())
                        if (t.rfind(end, 0) == 0 || t.rfind(error, 0) == 0) return true;
                    return false;
                },
                20000);
            rec.Fact(key, std::to_string(done));
        };
        run(first, "setProxy('1'); report('on', '1')");
        waitFact("on");
        load(L"http://proxied.test/one", "loaded_on");
        run(first, "setProxy('0'); report('off', '1')");
        waitFact("off");
        load(url + L"&direct=1", "loaded_off");
        // The PAC address is spliced into the script inside single quotes.
        run(first, "report('pac', String(setPacProxy('" + CefString(pacUrl).ToString() + "')))");
        waitFact("pac");
        load(L"http://pac.test/site/index.html?bridge=pac", "loaded_pac");
        // The host selects the PAC file from its own thread, after the page had switched to the fixed server.
        run(first, "setProxy('1'); report('on2', '1')");
        waitFact("on2");
        first->SetPacProxy(pacUrl.c_str(), nullptr, nullptr);
        load(L"http://pac.test/site/index.html?bridge=hostpac", "loaded_hostpac");
    } else if (scenario == "closing") {
        // The second browser's page calls "tick" without pause; its window goes while a call's message waits
        // for the busy UI thread, which then drops it. The first browser's calls must still be answered.
        HWND windowB = MakeHostWindow();
        second = new CCefWebBrowser();
        second->Create(windowB, rect, url.c_str(), &host1, 0, nullptr, 0, 0);
        rec.Fact("loaded1", std::to_string(PumpUntil([&] { return Has(host1, loadEnd); }, 20000)));
        run(second, "ticking()");
        rec.Fact("ticking", std::to_string(PumpUntil(
                                [&] { return rec.CountEvents("invoke1 tick 0 null") >= 3; }, 20000)));
        // The task keeps the UI thread busy for 600 ms; the 200 ms sleep lets it start before the
        // window goes, so pending tick messages wait behind it.
        CefPostTask(TID_UI, new SleepTask(600));
        Sleep(200);
        DestroyWindow(windowB);  // returns once the busy UI thread has destroyed the browser window
        rec.Fact("closed1", std::to_string(PumpUntil([&] { return second->IsClosed() != 0; }, 10000)));
        run(first, "report('after', String(retInt()))");
        waitFact("after");
    } else if (scenario == "die") {
        std::string ids;
        for (DWORD id : RendererChildren()) ids += (ids.empty() ? "" : ",") + std::to_string(id);
        rec.Fact("renderers", ids);
        // Written now, because die() ends the process from inside the hook.
        rec.Write(resultFile);
        run(first, "die()");
        // Pumps with no exit condition, so messages keep flowing until the process is ended.
        PumpUntil([] { return false; }, 20000);
        return 91;  // the hook ends the process before this
    }

    // The host's exit: its window goes, the browsers close, the engine shuts down.
    if (IsWindow(window)) DestroyWindow(window);
    // Waits up to 10 s for both browsers to close; second may be null.
    PumpUntil([&] { return first->IsClosed() && (!second || second->IsClosed()); }, 10000);
    // The hosts' logs are appended as events after the scenario's own events.
    for (auto& t : host0.Texts()) rec.Event("host0 " + t);
    for (auto& t : host1.Texts()) rec.Event("host1 " + t);
    rec.Write(resultFile);
    // Shuts the engine down only after the result file is written.
    CefShutdown();
    return 0;
}

// Runs this executable as the "bridge_host" child with the given scenario and page, then parses
// its result file into facts and events.
Results RunHost(const std::string& scenario, const std::string& url, const std::wstring& extra) {
    Results r;
    kel_test::ScratchDir dir;
    std::wstring resultFile = dir.file(L"result.txt");
    std::wstring outputFile = dir.file(L"output.txt");
    // Inheritable, so the child can use the file as its standard output.
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE output = CreateFileW(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::wstring cmd = L"\"" + kel_test::ExecutablePath() + L"\" --kel-child=bridge_host \"" + resultFile +
                       L"\" " + W(scenario) + L" \"" + W(url) + L"\"";
    if (!extra.empty()) cmd += L" " + extra;
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = output;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi = {};
    BOOL started = CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    // The parent's copy is closed at once, since the child has inherited its own.
    CloseHandle(output);
    if (!started) return r;
    CloseHandle(pi.hThread);
    // WaitChild gives -1 after 90 s without an exit; the host is then ended with code 99.
    r.exitCode = kel_test::WaitChild(pi.hProcess, 90000);
    if (r.exitCode == -1) TerminateProcess(pi.hProcess, 99);
    CloseHandle(pi.hProcess);
    kel_test::ReadFileBytes(outputFile, &r.output);

    std::string bytes;
    kel_test::ReadFileBytes(resultFile, &bytes);
    std::istringstream in(bytes);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("fact ", 0) == 0) {
            size_t eq = line.find('=');
            // The key is the text between "fact " and the first '=', so a value may contain '='
            // but a key cannot.
            if (eq != std::string::npos) r.facts[line.substr(5, eq - 5)] = line.substr(eq + 1);
        } else if (line.rfind("event ", 0) == 0) {
            r.events.push_back(line.substr(6));
        }
    }
    return r;
}

// ---- The listener on the built-in proxy's port
// ----------------------------------------------------------------------

struct PageListener::State {
    // Stays INVALID_SOCKET unless bind and listen succeed; Listening reads it.
    SOCKET socket = INVALID_SOCKET;
    std::thread thread;
    std::mutex lock;
    std::vector<std::string> lines;
    std::atomic<bool> stop{false};
};

// Binds to loopback only; on any failure the socket stays INVALID_SOCKET and no thread starts.
PageListener::PageListener(int port) : m_state(new State) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s == INVALID_SOCKET || bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(s, 16) != 0) {
        if (s != INVALID_SOCKET) closesocket(s);
        return;
    }
    m_state->socket = s;
    // The thread captures the raw State pointer; the destructor joins the thread before it deletes
    // State.
    State* state = m_state;
    m_state->thread = std::thread([state]() {
        for (;;) {
            SOCKET c = accept(state->socket, nullptr, nullptr);
            // accept fails once the destructor closes the listening socket, and that ends the
            // thread.
            if (c == INVALID_SOCKET) return;
            // Read up to the end of the request head; log its first line; answer and close.
            std::string head;
            char buf[4096];
            // A 5 s receive timeout keeps a silent client from holding up this
            // one-connection-at-a-time loop.
            DWORD timeout = 5000;
            setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof(timeout));
            // Stops at the blank line that ends the head, at 64 KiB, or when recv reports closure,
            // an error or the timeout.
            while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
                int n = recv(c, buf, sizeof(buf), 0);
                if (n <= 0) break;
                head.append(buf, n);
            }
            {
                std::lock_guard<std::mutex> hold(state->lock);
                // Keeps only the request line; when there is no CRLF, find returns npos and the
                // whole head is kept.
                state->lines.push_back(head.substr(0, head.find("\r\n")));
            }
            const std::string body =
                "<html><head><title>via 13188</title></head><body>listener</body></html>";
            std::string answer =
                "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
            send(c, answer.data(), static_cast<int>(answer.size()), 0);
            // Half-closes after the answer, so the client reads end of stream before the socket is
            // closed.
            shutdown(c, SD_SEND);
            closesocket(c);
        }
    });
}

PageListener::~PageListener() {
    // Closing the listening socket is what unblocks accept in the thread, so the join can finish.
    if (m_state->socket != INVALID_SOCKET) closesocket(m_state->socket);
    if (m_state->thread.joinable()) m_state->thread.join();
    delete m_state;
}

bool PageListener::Listening() const { return m_state->socket != INVALID_SOCKET; }

std::vector<std::string> PageListener::RequestLines() {
    std::lock_guard<std::mutex> hold(m_state->lock);
    return m_state->lines;
}

int ProxyPort() {
    char buf[32] = {};
    DWORD n = GetEnvironmentVariableA("KEL_TEST_PROXY_PORT", buf, sizeof(buf));
    // GetEnvironmentVariableA returns 0 when the variable is unset and the needed size when the
    // buffer is too small; both cases give 0.
    return n > 0 && n < sizeof(buf) ? atoi(buf) : 0;
}

std::string ProxyBase() { return "http://127.0.0.1:" + std::to_string(ProxyPort()); }

int ProxyLogCount() {
    kel_test::HttpResult r = kel_test::HttpGet(ProxyBase() + "/_proxy/count");
    // -1 when the request fails.
    return r.ok ? atoi(r.body.c_str()) : -1;
}

std::vector<std::string> ProxyUrls(int since) {
    // The log is a JSON list of objects; the URLs are the values of "url".
    std::vector<std::string> urls;
    kel_test::HttpResult r = kel_test::HttpGet(ProxyBase() + "/_proxy/log?since=" + std::to_string(since));
    const std::string key = "\"url\": \"";
    // The search resumes after each value, and the text between the quotes is taken as it is, with
    // no unescaping.
    for (size_t p = r.body.find(key); p != std::string::npos; p = r.body.find(key, p)) {
        p += key.size();
        urls.push_back(r.body.substr(p, r.body.find('"', p) - p));
    }
    return urls;
}

bool ServePage(const std::string& path, const std::string& body) {
    // Answers path with status 200, an HTML content type and the given body.
    return kel_test::ScriptAnswer(path, 200, {"Content-Type: text/html; charset=utf-8"}, body);
}

}  // namespace bridge_test
