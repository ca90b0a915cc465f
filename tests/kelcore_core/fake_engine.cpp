/*
 * Gives the engine's process, browser and task entry points versions that record into one shared
 * State, so tests of the browser core can check what the core asked for. Get hands out the
 * process-wide State, and Reset puts its counters, records and canned answers back to defaults
 * between tests. CefExecuteProcess, CefInitialize, CefBrowserHost::CreateBrowser and
 * GetGlobalCommandLine take State's lock while they touch it. The command-line and list classes in
 * the anonymous namespace supply the command lines and lists those entry points create. Posted
 * tasks run on the calling thread, and CefCurrentlyOn answers from the thread a test stores in
 * uiThread.
 */
#include "fake_engine.h"

#include <map>

#include "include/cef_cookie.h"
#include "include/cef_request_context.h"
#include "include/cef_client.h"
#include "include/cef_task.h"
#include "include/cef_v8.h"

namespace fake_engine {

// A function-local static is built on first use, and C++11 makes that first construction
// thread-safe; every caller gets the same object.
State& Get() {
    static State state;
    return state;
}

// Holds the lock for the whole reset so no recording call sees a half-cleared State. createResult
// goes back to true and globalCommandLine becomes a fresh, empty command line; rendererBrowserId
// is not touched and keeps whatever a test set.
void Reset() {
    State& s = Get();
    std::lock_guard<std::mutex> hold(s.lock);
    s.executeCalls = 0;
    s.executeAppKind.clear();
    s.initializeCalls = 0;
    s.settings = CefSettings();
    s.appendedSwitches.clear();
    s.createResult = true;
    s.createCalls.clear();
    s.uiThread = 0;
    s.globalCommandLine = NewCommandLine();
}

namespace {

// Parsed switches and appended switches are kept apart: InitFromString fills switches, and the
// Append calls fill only appended, so a test can tell what the code under test added.
class FakeCommandLine : public CefCommandLine {
public:
    // Keyed by lower-cased name; a later duplicate overwrites the earlier value.
    std::map<std::wstring, std::wstring> switches;
    // One entry per AppendSwitch or AppendSwitchWithValue call, in call order, as "name" or
    // "name=value".
    std::vector<std::wstring> appended;

    bool IsValid() override { return true; }
    bool IsReadOnly() override { return false; }
    CefRefPtr<CefCommandLine> Copy() override { return nullptr; }
    void InitFromArgv(int, const char* const*) override {}
    void InitFromString(const CefString& text) override {
        // Enough of the switch rules for the tests: "--name" and "--name=value", names lower-cased.
        std::wstring s = text.ToWString();
        // Splits on spaces, but a double quote toggles quoted, so spaces inside quotes stay in the
        // token and the quotes are kept. For app.exe --Type=Renderer "--x=a b" --flag the tokens
        // are app.exe, --Type=Renderer, "--x=a b" and --flag, giving type=Renderer and flag with
        // an empty value; the quoted token starts with a quote, so it is no switch.
        size_t pos = 0;
        while (pos < s.size()) {
            while (pos < s.size() && s[pos] == L' ') ++pos;
            size_t end = pos;
            bool quoted = false;
            while (end < s.size() && (quoted || s[end] != L' ')) {
                if (s[end] == L'"') quoted = !quoted;
                ++end;
            }
            std::wstring token = s.substr(pos, end - pos);
            pos = end;
            // Needs more than two characters, so a bare "--" is dropped; only the first '=' splits
            // name from value, and the value keeps its case.
            if (token.size() > 2 && token[0] == L'-' && token[1] == L'-') {
                std::wstring name = token.substr(2), value;
                size_t eq = name.find(L'=');
                if (eq != std::wstring::npos) {
                    value = name.substr(eq + 1);
                    name = name.substr(0, eq);
                }
                // Only the name is lower-cased, while HasSwitch and GetSwitchValue compare
                // exactly, so lookups must pass lower-case names to match.
                for (auto& c : name) c = towlower(c);
                switches[name] = value;
            }
        }
    }
    // Clears the parsed switches only; appended keeps its record.
    void Reset() override { switches.clear(); }
    void GetArgv(std::vector<CefString>&) override {}
    CefString GetCommandLineString() override { return CefString(); }
    CefString GetProgram() override { return CefString(); }
    void SetProgram(const CefString&) override {}
    bool HasSwitches() override { return !switches.empty(); }
    bool HasSwitch(const CefString& name) override { return switches.count(name.ToWString()) != 0; }
    CefString GetSwitchValue(const CefString& name) override {
        auto it = switches.find(name.ToWString());
        return it == switches.end() ? CefString() : CefString(it->second);
    }
    void GetSwitches(SwitchMap&) override {}
    void AppendSwitch(const CefString& name) override { appended.push_back(name.ToWString()); }
    void AppendSwitchWithValue(const CefString& name, const CefString& value) override {
        appended.push_back(name.ToWString() + L"=" + value.ToWString());
    }
    bool HasArguments() override { return false; }
    void GetArguments(ArgumentList&) override {}
    void AppendArgument(const CefString&) override {}
    void PrependWrapper(const CefString&) override {}

    IMPLEMENT_REFCOUNTING(FakeCommandLine);
};

// Integers only: what the render-thread extra information carries.
class FakeListValue : public CefListValue {
public:
    // Sparse storage: an index never set, or cleared by SetNull, has no entry.
    std::map<size_t, int> ints;
    // Logical length, kept apart from ints; setting an index at or past it grows it to index + 1.
    size_t size = 0;

    bool IsValid() override { return true; }
    bool IsOwned() override { return true; }
    bool IsReadOnly() override { return false; }
    bool IsSame(CefRefPtr<CefListValue> that) override { return that.get() == this; }
    bool IsEqual(CefRefPtr<CefListValue>) override { return false; }
    CefRefPtr<CefListValue> Copy() override { return nullptr; }
    bool SetSize(size_t n) override {
        size = n;
        return true;
    }
    size_t GetSize() override { return size; }
    bool Clear() override {
        ints.clear();
        size = 0;
        return true;
    }
    bool Remove(size_t) override { return false; }
    // Example: SetInt(2, 7) on an empty list makes size 3, so indexes 0 and 1 report VTYPE_NULL, 2
    // reports VTYPE_INT and 3 onward VTYPE_INVALID.
    CefValueType GetType(size_t index) override {
        if (index >= size) return VTYPE_INVALID;
        return ints.count(index) ? VTYPE_INT : VTYPE_NULL;
    }
    CefRefPtr<CefValue> GetValue(size_t) override { return nullptr; }
    bool GetBool(size_t) override { return false; }
    // Unset indexes read as 0; checking count first keeps operator[] from inserting an entry.
    int GetInt(size_t index) override { return ints.count(index) ? ints[index] : 0; }
    double GetDouble(size_t) override { return 0; }
    CefString GetString(size_t) override { return CefString(); }
    CefRefPtr<CefBinaryValue> GetBinary(size_t) override { return nullptr; }
    CefRefPtr<CefDictionaryValue> GetDictionary(size_t) override { return nullptr; }
    CefRefPtr<CefListValue> GetList(size_t) override { return nullptr; }
    bool SetValue(size_t, CefRefPtr<CefValue>) override { return false; }
    bool SetNull(size_t index) override {
        if (index >= size) size = index + 1;
        ints.erase(index);
        return true;
    }
    bool SetBool(size_t, bool) override { return false; }
    bool SetInt(size_t index, int value) override {
        if (index >= size) size = index + 1;
        ints[index] = value;
        return true;
    }
    bool SetDouble(size_t, double) override { return false; }
    bool SetString(size_t, const CefString&) override { return false; }
    bool SetBinary(size_t, CefRefPtr<CefBinaryValue>) override { return false; }
    bool SetDictionary(size_t, CefRefPtr<CefDictionaryValue>) override { return false; }
    bool SetList(size_t, CefRefPtr<CefListValue>) override { return false; }

    IMPLEMENT_REFCOUNTING(FakeListValue);
};

}  // namespace

CefRefPtr<CefCommandLine> NewCommandLine() { return new FakeCommandLine(); }

// Returns a copy of the appended record, or an empty vector when the command line did not come
// from NewCommandLine, because the dynamic_cast then yields null.
std::vector<std::wstring> AppendedSwitches(CefRefPtr<CefCommandLine> commandLine) {
    auto* fake = dynamic_cast<FakeCommandLine*>(commandLine.get());
    return fake ? fake->appended : std::vector<std::wstring>();
}

CefRefPtr<CefListValue> NewList() { return new FakeListValue(); }

}  // namespace fake_engine

using fake_engine::Get;

// ---- The engine's entry points, as far as the core calls them
// ----------------------------------------------------

CefRefPtr<CefCommandLine> CefCommandLine::CreateCommandLine() { return fake_engine::NewCommandLine(); }

// Created lazily under the lock when nothing is stored, then the same object is returned on every
// call until Reset replaces it, so switches appended through it stay visible to the test.
CefRefPtr<CefCommandLine> CefCommandLine::GetGlobalCommandLine() {
    std::lock_guard<std::mutex> hold(Get().lock);
    if (!Get().globalCommandLine) Get().globalCommandLine = fake_engine::NewCommandLine();
    return Get().globalCommandLine;
}

// No script engine behind the fake: no context, and no values.
CefRefPtr<CefV8Context> CefV8Context::GetCurrentContext() { return nullptr; }
CefRefPtr<CefV8Value> CefV8Value::CreateBool(bool) { return nullptr; }
CefRefPtr<CefV8Value> CefV8Value::CreateInt(int32_t) { return nullptr; }
CefRefPtr<CefV8Value> CefV8Value::CreateString(const CefString&) { return nullptr; }
CefRefPtr<CefV8Value> CefV8Value::CreateObject(CefRefPtr<CefV8Accessor>, CefRefPtr<CefV8Interceptor>) { return nullptr; }
CefRefPtr<CefV8Value> CefV8Value::CreateFunction(const CefString&, CefRefPtr<CefV8Handler>) { return nullptr; }

// No cookie store behind the fake: the core's flush finds no manager.
CefRefPtr<CefCookieManager> CefCookieManager::GetGlobalManager(CefRefPtr<CefCompletionCallback>) { return nullptr; }

void CefEnableHighDPISupport() {}

// Records the call and which handlers the app offers, then parses this process's own command line
// from GetCommandLineW. Without a --type switch it returns -1, which CefExecuteProcess callers
// take as the browser process. An app offering both handlers is recorded as "ClientAppRenderer",
// because that check runs second.
int CefExecuteProcess(const CefMainArgs&, CefRefPtr<CefApp> application, void*) {
    std::string kind = "none";
    if (application && application->GetBrowserProcessHandler()) kind = "ClientApp";
    if (application && application->GetRenderProcessHandler()) kind = "ClientAppRenderer";
    {
        std::lock_guard<std::mutex> hold(Get().lock);
        ++Get().executeCalls;
        Get().executeAppKind = kind;
    }
    CefRefPtr<CefCommandLine> commandLine = fake_engine::NewCommandLine();
    commandLine->InitFromString(GetCommandLineW());
    if (!commandLine->HasSwitch(L"type")) return -1;
    // A renderer: the thread-created call with the browser's extra information, as the engine makes it.
    if (commandLine->GetSwitchValue(L"type").ToWString() == L"renderer" && application) {
        CefRefPtr<CefRenderProcessHandler> handler = application->GetRenderProcessHandler();
        if (handler) {
            CefRefPtr<CefListValue> extra = fake_engine::NewList();
            extra->SetInt(0, Get().rendererBrowserId);
            handler->OnRenderThreadCreated(extra);
        }
    }
    return 0;
}

// Lets the app adjust a fresh command line, with an empty process type, before the lock is taken:
// std::mutex is not recursive, so a callback reaching GetGlobalCommandLine would otherwise block.
// It then stores the settings and the switches the app appended, and returns true.
bool CefInitialize(const CefMainArgs&, const CefSettings& settings, CefRefPtr<CefApp> application, void*) {
    CefRefPtr<CefCommandLine> commandLine = fake_engine::NewCommandLine();
    if (application) application->OnBeforeCommandLineProcessing(CefString(), commandLine);
    std::lock_guard<std::mutex> hold(Get().lock);
    ++Get().initializeCalls;
    Get().settings = settings;
    Get().appendedSwitches = fake_engine::AppendedSwitches(commandLine);
    return true;
}

// Stores one CreateCall per call, copying window info, settings and url and noting only whether a
// request context was passed. The answer is createResult, so a test sets it to false to drive a
// failed creation.
bool CefBrowserHost::CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                                   const CefString& url, const CefBrowserSettings& settings,
                                   CefRefPtr<CefRequestContext> requestContext) {
    std::lock_guard<std::mutex> hold(Get().lock);
    fake_engine::CreateCall call;
    call.windowInfo = windowInfo;
    call.client = client;
    call.url = url.ToWString();
    call.settings = settings;
    call.hadRequestContext = requestContext.get() != nullptr;
    Get().createCalls.push_back(call);
    return Get().createResult;
}

// True only for TID_UI, only after a test stored a nonzero uiThread, and only when called on that
// thread.
bool CefCurrentlyOn(CefThreadId threadId) {
    return threadId == TID_UI && Get().uiThread != 0 && GetCurrentThreadId() == Get().uiThread;
}

// Tasks run at once on the calling thread.
bool CefPostTask(CefThreadId, CefRefPtr<CefTask> task) {
    // Runs the task before returning, so whatever the core posts has finished when CefPostTask
    // returns; a null task is skipped and reported as false.
    if (task) task->Execute();
    return task.get() != nullptr;
}
