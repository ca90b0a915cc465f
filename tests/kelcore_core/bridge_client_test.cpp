// The browser half of the script bridge and the proxy switch, driven through the client object with fake
// engine objects; this test process plays the browser process, whose id names the return-value mapping.
#include <gtest/gtest.h>

#include <cstring>

#include "include/cef_process_message.h"
#include "bridge_memory.h"
#include "core_rig.h"
#include "function_table.h"
#include "v8_handler.h"
#include "web_client.h"

namespace {

const std::string kServer = std::string("server=http://") + KEL_BUILTIN_PROXY_HOST + ":13188";

// Sets results from a table and logs each call with its arguments; pageReload also notes whether the browser
// had reloaded yet.
class TableHost : public LoggingHost {
public:
    CefRefPtr<FakeBrowser> browser;
    std::vector<std::string> lines;
    void OnExternalInvoke(ICefWebBrowser*, int, const wchar_t* name, int argc, const wchar_t** argv,
                          ICefV8Retval* retval) override {
        std::string line = N(name) + " " + std::to_string(argc) + (argv ? "" : " null");
        for (int i = 0; i < argc; ++i) line += " [" + N(argv[i]) + "]";
        if (!retval) line += " noresult";
        if (N(name) == "pageReload") line += " reloads=" + std::to_string(browser->reloads);
        lines.push_back(line);
        if (!retval) return;
        if (N(name) == "fnString") retval->SetString(L"ok");
        if (N(name) == "fnBig") retval->SetString(std::wstring(5000, L'y').c_str());
        if (N(name) == "setProxy") retval->SetInt(3);
    }
};

class FakeRequestContext : public CefRequestContext {
public:
    CefRefPtr<CefValue> proxy;  // null: no "proxy" preference
    bool refuse = false;
    int reads = 0, writes = 0;

    bool IsSame(CefRefPtr<CefRequestContext> other) override { return other.get() == this; }
    bool IsGlobal() override { return true; }
    CefString GetCachePath() override { return CefString(); }
    bool HasPreference(const CefString& name) override { return name.ToWString() == L"proxy" && proxy; }
    CefRefPtr<CefValue> GetPreference(const CefString& name) override {
        ++reads;
        return name.ToWString() == L"proxy" && proxy ? proxy->Copy() : nullptr;
    }
    CefRefPtr<CefDictionaryValue> GetAllPreferences(bool) override { return CefDictionaryValue::Create(); }
    bool CanSetPreference(const CefString&) override { return !refuse; }
    bool SetPreference(const CefString&, CefRefPtr<CefValue> value, CefString& error) override {
        ++writes;
        if (refuse) {
            error = L"refused by test";
            return false;
        }
        proxy = value ? value->Copy() : nullptr;
        return true;
    }

    // The preference as "key=value" pairs in key order.
    std::vector<std::string> Pairs() {
        std::vector<std::string> out;
        CefRefPtr<CefDictionaryValue> dict = proxy ? proxy->GetDictionary() : nullptr;
        if (!dict) return out;
        CefDictionaryValue::KeyList keys;
        dict->GetKeys(keys);
        for (auto& k : keys) out.push_back(k.ToString() + "=" + dict->GetString(k).ToString());
        return out;
    }
    void SetPairs(const std::vector<std::pair<std::wstring, std::wstring>>& pairs) {
        CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
        for (auto& p : pairs) dict->SetString(p.first, p.second);
        proxy = CefValue::Create();
        proxy->SetDictionary(dict);
    }

    IMPLEMENT_REFCOUNTING(FakeRequestContext);
};

// A client with a browser, a table host and a request context; this thread is the engine's UI thread.
struct BridgeRig {
    CefRefPtr<FakeBrowser> browser = new FakeBrowser(L"http://site.test/page");
    CefRefPtr<FakeRequestContext> context = new FakeRequestContext();
    TableHost host;
    CCefWebBrowser* object = new CCefWebBrowser();
    CefRefPtr<CWebClient> client;

    BridgeRig() {
        fake_engine::Reset();
        fake_engine::Get().uiThread = GetCurrentThreadId();
        host.browser = browser;
        browser->host->requestContext = context.get();
        context->SetPairs({{L"mode", L"system"}});
        for (const char* name : {"fnString", "fnNone", "fnBig", "notifyDrop", "bad\\name"})
            RegisterExternalFunction(name, nullptr);
        client = object->GetClient();
        RECT rect = {0, 0, 100, 100};
        object->Create(nullptr, rect, L"http://site.test/page", &host, 0, nullptr, 0, 0);
        client->OnAfterCreated(browser.get());
    }
    ~BridgeRig() {
        client->OnBeforeClose(browser.get());
        delete object;
    }
};

std::wstring EventName(DWORD browserProcessId, const std::wstring& function) {
    wchar_t name[300];
    FormatCallEventName(name, 300, static_cast<int>(browserProcessId), function.c_str());
    return name;
}

// The renderer's part of one call: the call's event and the process's return-value mapping.
class RendererSide {
public:
    explicit RendererSide(DWORD mappingSize = 64u * 1024 * 1024) {
        wchar_t name[260];
        swprintf(name, 260, L"%d_V8RetvalMapView", static_cast<int>(GetCurrentProcessId()));
        if (mappingSize) {
            m_mapping =
                CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, mappingSize, name);
            m_view = static_cast<unsigned char*>(MapViewOfFile(m_mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        }
    }
    ~RendererSide() {
        if (m_view) UnmapViewOfFile(m_view);
        if (m_mapping) CloseHandle(m_mapping);
    }
    // Sends the message as the renderer would and tells whether the call's event was signalled.
    bool Call(CWebClient* client, FakeBrowser* browser, const std::wstring& function,
              const std::vector<std::wstring>& args, CefProcessId source = PID_RENDERER,
              const std::wstring& messageName = L"WindowExternalInvoker") {
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, EventName(GetCurrentProcessId(), function).c_str());
        CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(messageName);
        message->GetArgumentList()->SetString(0, function);
        for (size_t i = 0; i < args.size(); ++i) message->GetArgumentList()->SetString(i + 1, args[i]);
        EXPECT_FALSE(client->OnProcessMessageReceived(browser, source, message));
        bool signalled = event && WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
        if (event) CloseHandle(event);
        return signalled;
    }
    int32_t Type() const { return Word(0); }
    int32_t Word(size_t offset) const {
        int32_t v;
        memcpy(&v, m_view + offset, sizeof v);
        return v;
    }
    std::wstring Text() const { return reinterpret_cast<const wchar_t*>(m_view + 4); }
    void Clear(size_t bytes) { memset(m_view, 0, bytes); }
    unsigned char* View() { return m_view; }

private:
    HANDLE m_mapping = nullptr;
    unsigned char* m_view = nullptr;
};

}  // namespace

TEST(BridgeBrowserSide, DispatchTable) {
    BridgeRig rig;
    CefRefPtr<FakeDragData> drag = new FakeDragData({L"C:\\a.txt", L"C:\\b.txt"});
    rig.client->OnDragEnter(rig.browser.get(), drag.get(), DRAG_OPERATION_COPY);
    RendererSide renderer;
    struct Row {
        const wchar_t* function;
        std::vector<std::wstring> args;
        std::vector<std::string> hook;  // what the host's hook sees
        int32_t type;                   // the record's type word
        std::wstring text;              // type 1 text, or the word at offset 4 as decimal
        int reloads;
        std::vector<std::string> proxy;  // the preference afterwards
    } rows[] = {
        {L"setProxy", {L"1"}, {"setProxy 1 [1]"}, 2, L"3", 0, {"mode=fixed_servers", kServer}},
        {L"setProxy", {L"true"}, {"setProxy 1 [true]"}, 2, L"3", 0, {"mode=system", kServer}},
        {L"setProxy", {}, {"setProxy 0 null"}, 2, L"3", 0, {"mode=system", kServer}},
        {L"setPacProxy",
         {L"http://pac.test/p.pac"},
         {},
         0,
         L"0",
         0,
         {"mode=pac_script", "pac_url=http://pac.test/p.pac", kServer}},
        {L"notifyDrop",
         {L"x"},
         {"notifyDrop 3 [x] [C:\\a.txt] [1] noresult", "notifyDrop 3 [x] [C:\\b.txt] [1] noresult"},
         0,
         L"0",
         0,
         {"mode=pac_script", "pac_url=http://pac.test/p.pac", kServer}},
        {L"notifyDrop",
         {},
         {"notifyDrop 3 [] [C:\\a.txt] [2] noresult", "notifyDrop 3 [] [C:\\b.txt] [2] noresult"},
         0,
         L"0",
         0,
         {"mode=pac_script", "pac_url=http://pac.test/p.pac", kServer}},
        {L"pageReload",
         {},
         {"pageReload 0 null reloads=0"},
         0,
         L"0",
         1,
         {"mode=pac_script", "pac_url=http://pac.test/p.pac", kServer}},
        {L"fnString",
         {L"a", L"", L"\u4e09"},
         {"fnString 3 [a] [] [" + U8(L"\u4e09") + "]"},
         1,
         L"ok",
         1,
         {"mode=pac_script", "pac_url=http://pac.test/p.pac", kServer}},
        {L"fnNone",
         {},
         {"fnNone 0 null"},
         0,
         L"0",
         1,
         {"mode=pac_script", "pac_url=http://pac.test/p.pac", kServer}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(U8(row.function));
        rig.host.lines.clear();
        EXPECT_TRUE(renderer.Call(rig.client.get(), rig.browser.get(), row.function, row.args));
        EXPECT_EQ(rig.host.lines, row.hook);
        EXPECT_EQ(renderer.Type(), row.type);
        EXPECT_EQ(row.type == 1 ? renderer.Text() : std::to_wstring(renderer.Word(4)), row.text);
        EXPECT_EQ(rig.browser->reloads, row.reloads);
        EXPECT_EQ(rig.context->Pairs(), row.proxy);
        renderer.Clear(4096);
    }
    EXPECT_EQ(g_pacProxyStrings[0].ToWString(), L"http://pac.test/p.pac");
    EXPECT_EQ(g_pacProxyStrings[1].ToWString(), L"");
    EXPECT_EQ(g_pacProxyStrings[2].ToWString(), L"");
}

TEST(BridgeBrowserSide, OnlyRenderersCallingTableFunctionsAreAnswered) {
    BridgeRig rig;
    RendererSide renderer;
    struct Row {
        const char* what;
        std::wstring function;
        CefProcessId source;
        std::wstring message;
    } rows[] = {
        {"another message", L"fnString", PID_RENDERER, L"SomeOtherMessage"},
        {"a name not in the table", L"notInTable", PID_RENDERER, L"WindowExternalInvoker"},
        {"a name of another case", L"FNSTRING", PID_RENDERER, L"WindowExternalInvoker"},
        {"from the browser process", L"fnString", PID_BROWSER, L"WindowExternalInvoker"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_FALSE(renderer.Call(rig.client.get(), rig.browser.get(), row.function, {L"1"}, row.source,
                                   row.message));
        EXPECT_TRUE(rig.host.lines.empty());
        EXPECT_EQ(renderer.Type(), 0);
    }
    // An empty or non-text argument list is no call either.
    CefRefPtr<CefProcessMessage> empty = CefProcessMessage::Create(L"WindowExternalInvoker");
    EXPECT_FALSE(rig.client->OnProcessMessageReceived(rig.browser.get(), PID_RENDERER, empty));
    CefRefPtr<CefProcessMessage> number = CefProcessMessage::Create(L"WindowExternalInvoker");
    number->GetArgumentList()->SetInt(0, 5);
    EXPECT_FALSE(rig.client->OnProcessMessageReceived(rig.browser.get(), PID_RENDERER, number));
    EXPECT_TRUE(rig.host.lines.empty());
    EXPECT_EQ(rig.browser->reloads, 0);
}

TEST(BridgeBrowserSide, AnswersGoOnlyToTheNumberedCallInProgress) {
    BridgeRig rig;
    RendererSide renderer;
    // The renderers' call lock of this browser process: the second call began after the first gave up.
    SharedCallLock lock(static_cast<int>(GetCurrentProcessId()));
    ASSERT_TRUE(lock.Usable());
    ASSERT_NE(SharedCallLock::kGaveUp, lock.Acquire(nullptr, 0));
    const LONG first = lock.NextCall(), second = lock.NextCall();
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, EventName(GetCurrentProcessId(), L"fnString").c_str());
    ASSERT_NE(nullptr, event);
    // The number follows the script's arguments and is none of them.
    auto call = [&](LONG number) {
        CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(L"WindowExternalInvoker");
        message->GetArgumentList()->SetString(0, L"fnString");
        message->GetArgumentList()->SetString(1, L"a");
        message->GetArgumentList()->SetInt(2, number);
        EXPECT_FALSE(rig.client->OnProcessMessageReceived(rig.browser.get(), PID_RENDERER, message));
        return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    };
    // The first call's answer, late: the host function still runs, but nothing reaches the second call.
    EXPECT_FALSE(call(first));
    EXPECT_EQ(rig.host.lines, std::vector<std::string>{"fnString 1 [a]"});
    EXPECT_EQ(renderer.Type(), 0);
    EXPECT_FALSE(lock.Answered(second));
    // The second call's own answer.
    EXPECT_TRUE(call(second));
    EXPECT_EQ(renderer.Type(), 1);
    EXPECT_EQ(renderer.Text(), L"ok");
    EXPECT_TRUE(lock.Answered(second));
    renderer.Clear(4096);
    lock.Release(true);
    CloseHandle(event);
}

TEST(BridgeBrowserSide, EventsAreNamedPerBrowserProcess) {
    // Renderers of another browser process (an old instance still running beside a new one) calling the same
    // function wait on their own event: this process's answer must not wake them, nor a caller of another
    // function. Their events are made first and stay set once set, so an answer that reached one of them
    // shows even where it shares the call's own event.
    BridgeRig rig;
    RendererSide renderer;
    DWORD pid = GetCurrentProcessId();
    struct Row {
        const char* what;
        std::wstring name;
    } rows[] = {
        {"another browser process", EventName(pid + 4, L"fnString")},
        {"no browser process", L"fnString"},
        {"another function", EventName(pid, L"fnNeverCalled")},
    };
    std::vector<HANDLE> events;
    for (const Row& row : rows) {
        events.push_back(CreateEventW(nullptr, TRUE, FALSE, row.name.c_str()));
        ASSERT_NE(nullptr, events.back()) << row.what;
    }
    EXPECT_TRUE(renderer.Call(rig.client.get(), rig.browser.get(), L"fnString", {}));
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(events[i], 0)) << rows[i].what;
        CloseHandle(events[i]);
    }
}

TEST(BridgeBrowserSide, ClosedBrowsersLeaveNoEventBehind) {
    auto closedName = [](int browserId) {
        wchar_t name[260];
        FormatBrowserClosedName(name, 260, static_cast<int>(GetCurrentProcessId()), browserId);
        return std::wstring(name);
    };
    // The renderer made the event: it gets the signal and holds it alone.
    HANDLE renderer = CreateEventW(nullptr, TRUE, FALSE, closedName(77).c_str());
    ASSERT_NE(nullptr, renderer);
    MarkBridgeBrowserClosed(77);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(renderer, 0));
    CloseHandle(renderer);
    EXPECT_EQ(nullptr, OpenEventW(SYNCHRONIZE, FALSE, closedName(77).c_str()));
    // No renderer made one: nothing is made and kept for it.
    MarkBridgeBrowserClosed(78);
    EXPECT_EQ(nullptr, OpenEventW(SYNCHRONIZE, FALSE, closedName(78).c_str()));
}

TEST(BridgeBrowserSide, RecordStaysInsideTheMappingAndTheEventComesWithoutOne) {
    BridgeRig rig;
    {
        // No mapping: the renderer still wakes.
        RendererSide none(0);
        EXPECT_TRUE(none.Call(rig.client.get(), rig.browser.get(), L"fnString", {}));
    }
    {
        // A mapping of one page made by someone else under the name: the 5000-unit text is cut to fit, with
        // its terminator in the last code unit; a write past the page would fault.
        RendererSide small(4096);
        EXPECT_TRUE(small.Call(rig.client.get(), rig.browser.get(), L"fnBig", {}));
        EXPECT_EQ(small.Type(), 1);
        EXPECT_EQ(small.Text(), std::wstring((4096 - 4) / 2 - 1, L'y'));
    }
}

TEST(ProxySwitch, PreferenceTable) {
    BridgeRig rig;
    const std::vector<std::string> fixed = {"mode=fixed_servers", kServer};
    // On replaces whatever was there.
    rig.context->SetPairs({{L"mode", L"pac_script"}, {L"pac_url", L"u"}, {L"bypass_list", L"<local>"}});
    rig.client->SetProxy(true);
    EXPECT_EQ(rig.context->Pairs(), fixed);
    // Off and PAC keep every other key.
    rig.client->SetProxy(false);
    EXPECT_EQ(rig.context->Pairs(), (std::vector<std::string>{"mode=system", kServer}));
    rig.client->SetPacProxy(L"", L"two", L"three");
    EXPECT_EQ(rig.context->Pairs(), (std::vector<std::string>{"mode=pac_script", "pac_url=", kServer}));

    // Without a "proxy" preference only "on" writes.
    rig.context->proxy = nullptr;
    rig.client->SetProxy(false);
    rig.client->SetPacProxy(L"http://p/", L"", L"");
    EXPECT_EQ(rig.context->proxy.get(), nullptr);
    rig.client->SetProxy(true);
    EXPECT_EQ(rig.context->Pairs(), fixed);
}

TEST(ProxySwitch, CommandLineSwitchOrNoBrowserChangesNothingButTheKeptStrings) {
    for (const wchar_t* proxySwitch :
         {L"no-proxy-server", L"proxy-auto-detect", L"proxy-pac-url", L"proxy-server"}) {
        SCOPED_TRACE(U8(proxySwitch));
        BridgeRig rig;
        fake_engine::Get().globalCommandLine->InitFromString(std::wstring(L"host.exe --") + proxySwitch +
                                                             L"=x");
        int reads = rig.context->reads;
        rig.client->SetProxy(true);
        rig.client->SetProxy(false);
        rig.client->SetPacProxy(L"http://kept/", L"2", L"");
        EXPECT_EQ(rig.context->reads, reads);
        EXPECT_EQ(rig.context->writes, 0);
        EXPECT_EQ(rig.context->Pairs(), std::vector<std::string>{"mode=system"});
        EXPECT_EQ(g_pacProxyStrings[0].ToWString(), L"http://kept/");
        EXPECT_EQ(g_pacProxyStrings[1].ToWString(), L"2");
    }
    // A browser object whose browser does not exist yet (or any more) keeps the strings only.
    CefRefPtr<CWebClient> lone = new CWebClient();
    lone->SetProxy(true);
    lone->SetPacProxy(L"http://lone/", L"", L"");
    EXPECT_EQ(g_pacProxyStrings[0].ToWString(), L"http://lone/");
}

// Exit code: the number of refused preference writes.
KEL_TEST_CHILD(refused_proxy) {
    (void)args;
    BridgeRig rig;
    rig.context->refuse = true;
    rig.client->SetProxy(true);
    rig.client->SetPacProxy(L"http://pac/", L"", L"");
    return rig.context->writes;
}

TEST(ProxySwitch, RefusedPreferenceIsPrintedOnStandardOutput) {
    kel_test::ScratchDir dir;
    std::wstring file = dir.file(L"out.txt");
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE out = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    std::wstring cmd = L"\"" + kel_test::ExecutablePath() + L"\" --kel-child=refused_proxy";
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
    CloseHandle(out);
    CloseHandle(pi.hThread);
    EXPECT_EQ(kel_test::WaitChild(pi.hProcess, 30000), 2);
    CloseHandle(pi.hProcess);
    std::string text;
    ASSERT_TRUE(kel_test::ReadFileBytes(file, &text));
    size_t first = text.find("Can not set proxy. refused by test\r");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_NE(text.find("Can not set proxy. refused by test\r", first + 1), std::string::npos) << text;
}
