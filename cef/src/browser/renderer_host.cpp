#include "browser/renderer_host.h"

#include <cstdio>
#include <vector>

#include "browser/browser_host_impl.h"
#include "browser/context.h"
#include "browser/net_io.h"
#include "common/engine_globals.h"

namespace cef_engine {

namespace {

// Renderers join one job that ends them when the browser process ends, however it ends: the job's last handle
// closes with the process.
HANDLE RendererJob() {
    static HANDLE job = []() -> HANDLE {
        HANDLE j = CreateJobObjectW(nullptr, nullptr);
        if (!j) return nullptr;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION info = {};
        info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(j, JobObjectExtendedLimitInformation, &info, sizeof(info))) {
            CloseHandle(j);
            return nullptr;
        }
        return j;
    }();
    return job;
}

// Creates the renderer's process suspended; with job, inside that job from its creation, where the system can
// do that (Windows 10 on): no moment outside it in which an end of this process would leave it behind.
bool CreateRenderer(const std::wstring& program, const std::wstring& cmd, DWORD flags, HANDLE job,
                    PROCESS_INFORMATION* out) {
    const DWORD_PTR kJobList = 0x2000D;  // PROC_THREAD_ATTRIBUTE_JOB_LIST
    STARTUPINFOEXW si = {};
    si.StartupInfo.cb = sizeof(si.StartupInfo);
    std::vector<char> attributes;
    LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
    if (job) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        attributes.resize(size ? size : 1);
        list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
        if (!size || !InitializeProcThreadAttributeList(list, 1, 0, &size)) return false;
        if (!UpdateProcThreadAttribute(list, 0, kJobList, &job, sizeof(job), nullptr, nullptr)) {
            DeleteProcThreadAttributeList(list);
            return false;
        }
        si.StartupInfo.cb = sizeof(si);
        si.lpAttributeList = list;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    std::vector<wchar_t> line(cmd.begin(), cmd.end());
    line.push_back(L'\0');
    bool created = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED | flags,
                                  nullptr, nullptr, &si.StartupInfo, out) != 0;
    if (list) DeleteProcThreadAttributeList(list);
    return created;
}

// Starts the renderer suspended in the renderers' job, so that nothing it starts escapes the job either: made
// in the job where the system can, else put in it before it runs a line. When this process sits in a job that
// ours cannot join (a job that forbids nesting, or holds renderers already), a renderer broken away from it
// joins ours, where that job allows it; else the renderer runs outside ours and ends with its channel, which
// breaks when this process ends.
bool StartRenderer(const std::wstring& program, const std::wstring& cmd, PROCESS_INFORMATION* pi) {
    auto discard = [](PROCESS_INFORMATION* p) {
        TerminateProcess(p->hProcess, 1);
        CloseHandle(p->hThread);
        CloseHandle(p->hProcess);
    };
    HANDLE job = RendererJob();
    if (job && CreateRenderer(program, cmd, 0, job, pi)) return true;
    if (!CreateRenderer(program, cmd, 0, nullptr, pi)) return false;
    if (!job || AssignProcessToJobObject(job, pi->hProcess)) return true;
    const DWORD error = GetLastError();
    PROCESS_INFORMATION away = {};
    if (CreateRenderer(program, cmd, CREATE_BREAKAWAY_FROM_JOB, nullptr, &away)) {
        if (AssignProcessToJobObject(job, away.hProcess)) {
            discard(pi);
            *pi = away;
            return true;
        }
        discard(&away);
    }
    fprintf(stderr, "Renderer %lu is outside the renderers' job (error %lu): it ends with its channel\n",
            static_cast<unsigned long>(pi->dwProcessId), static_cast<unsigned long>(error));
    return true;
}

}  // namespace

RendererHost::RendererHost(int browser_id, CefRefPtr<CefCommandLine> command_line)
    : m_browserId(browser_id), m_commandLine(command_line) {}

RendererHost::~RendererHost() {
    if (m_channel) m_channel->Close();
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id()) m_thread.detach();
        else m_thread.join();
    }
    if (m_process) CloseHandle(m_process);
}

void RendererHost::Start() {
    m_channel = Channel::CreateServer();
    if (!m_channel) {
        std::lock_guard<std::mutex> l(m_lock);
        m_gone = true;
    } else {
        m_commandLine->AppendSwitchWithValue(kChannelSwitch, m_channel->Name());
    }
    std::wstring cmd = m_commandLine->GetCommandLineString().ToWString();
    std::wstring program = m_commandLine->GetProgram().ToWString();
    PROCESS_INFORMATION pi = {};
    if (m_channel && StartRenderer(program, cmd, &pi)) {
        ResumeThread(pi.hThread);
        CloseHandle(pi.hThread);
        m_process = pi.hProcess;
        m_pid = pi.dwProcessId;
    } else {
        std::lock_guard<std::mutex> l(m_lock);
        m_gone = true;
    }
    std::shared_ptr<RendererHost> self = shared_from_this();
    m_thread = std::thread([self]() { self->ThreadMain(); });
}

void RendererHost::ThreadMain() {
    bool ok = false;
    {
        std::lock_guard<std::mutex> l(m_lock);
        ok = !m_gone;
    }
    if (ok) ok = m_channel->AcceptClient(m_pid, 30000);
    if (ok) {
        // The extra information is gathered on the IO thread, as CEF does, and leads the channel.
        HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        NodePtr extra = NewNode(VTYPE_LIST);
        bool posted = PostIO([&extra, done]() {
            CefRefPtr<CefListValue> info = CefListValue::Create();
            CefRefPtr<CefBrowserProcessHandler> h = BrowserProcessHandler();
            if (h) h->OnRenderProcessThreadCreated(info);
            extra = DeepCopy(NodeOf(info));
            SetEvent(done);
        });
        if (posted) WaitForSingleObject(done, INFINITE);
        CloseHandle(done);
        NodePtr init = NewNode(VTYPE_DICTIONARY);
        init->dict()[L"extra_info"] = extra;
        NodePtr id = NewNode(VTYPE_INT);
        id->i = m_browserId;
        init->dict()[L"browser_id"] = id;
        NodePtr ua = NewNode(VTYPE_STRING);
        BrowserContext* ctx = Context();
        if (ctx) ua->s() = ctx->userAgent;
        init->dict()[L"user_agent"] = ua;
        NodePtr stack = NewNode(VTYPE_INT);
        stack->i = ctx ? ctx->settings.uncaught_exception_stack_size : 0;
        init->dict()[L"uncaught_stack_size"] = stack;
        ok = m_channel->Send(L"init", init);
        {
            std::lock_guard<std::mutex> l(m_lock);
            while (ok && !m_queue.empty()) {
                Queued& q = m_queue.front();
                if (!q.name.empty()) {
                    ok = m_channel->Send(q.name, q.payload);
                } else if (!m_channel->OfferEncoded(std::move(q.encoded)) && !m_channel->IsClosed()) {
                    fprintf(stderr, "A message sent before renderer %lu started was refused: too much queued\n",
                            static_cast<unsigned long>(m_pid));
                }
                m_queue.pop_front();
            }
            m_ready = ok;
        }
    }
    if (ok) ServeOnUiThread();
    bool stopped;
    {
        std::lock_guard<std::mutex> l(m_lock);
        stopped = m_gone;
        m_gone = true;
        m_ready = false;
        m_queue.clear();
    }
    if (m_channel) m_channel->Close();
    // A renderer whose channel broke without it ending (a malformed frame, say) is ended here, so that no
    // renderer outlives its channel.
    if (!stopped && m_process && WaitForSingleObject(m_process, 2000) == WAIT_TIMEOUT) TerminateProcess(m_process, 2);
    std::weak_ptr<RendererHost> weak = shared_from_this();
    int browser_id = m_browserId;
    PostUI([weak, browser_id]() {
        std::shared_ptr<RendererHost> host = weak.lock();
        BrowserContext* ctx = Context();
        if (!host || !ctx) return;
        CefRefPtr<BrowserHostImpl> b;
        {
            std::lock_guard<std::mutex> l(ctx->lock);
            auto it = ctx->browsers.find(browser_id);
            if (it != ctx->browsers.end()) b = it->second;
        }
        if (b) b->OnRendererGone(host.get());
    });
}

void RendererHost::ServeOnUiThread() {
    // The UI thread reads the channel itself: a message is handled there as soon as it has come, without a
    // hop through this thread. This thread decodes the large frames, whose decoding would hold the UI thread,
    // and frees their trees once handled, until the channel ends.
    std::weak_ptr<RendererHost> weak = shared_from_this();
    int browser_id = m_browserId;
    auto serve = [weak, browser_id]() {
        std::shared_ptr<RendererHost> host = weak.lock();
        if (!host) return false;
        return host->m_channel->ServiceRead([&host, browser_id](const std::wstring& name, const NodePtr& payload) {
            BrowserContext* ctx = Context();
            if (!ctx) return;
            CefRefPtr<BrowserHostImpl> b;
            {
                std::lock_guard<std::mutex> l(ctx->lock);
                auto it = ctx->browsers.find(browser_id);
                if (it != ctx->browsers.end()) b = it->second;
            }
            if (b) b->OnRendererMessage(host.get(), name, payload);
        });
    };
    BrowserContext* ctx = Context();
    if (!ctx || !m_channel->StartReading() || !ctx->ui.AddWaitSource(m_channel->MailSignal(), serve) ||
        !ctx->ui.AddWaitSource(m_channel->ReadSignal(), serve)) {
        m_channel->Close();
        return;
    }
    m_channel->ServeUntilEnded();
}

bool RendererHost::Send(const std::wstring& name, const NodePtr& payload) {
    {
        std::lock_guard<std::mutex> l(m_lock);
        if (m_gone) return false;
        if (!m_ready) {
            m_queue.push_back(Queued{name, payload, std::string()});
            return true;
        }
    }
    return m_channel->Send(name, payload);
}

bool RendererHost::SendEncoded(std::string&& frame) {
    {
        std::lock_guard<std::mutex> l(m_lock);
        if (m_gone) return false;
        if (!m_ready) {
            m_queue.push_back(Queued{std::wstring(), nullptr, std::move(frame)});
            return true;
        }
    }
    return m_channel->OfferEncoded(std::move(frame));
}

void RendererHost::Stop(bool wait) {
    {
        std::lock_guard<std::mutex> l(m_lock);
        m_gone = true;
        m_queue.clear();
    }
    // What was sent before (the last word to the renderer) still reaches it.
    if (m_channel) m_channel->CloseWhenSent();
    if (!m_process) return;
    if (wait) {
        if (WaitForSingleObject(m_process, kExitGraceMs) != WAIT_OBJECT_0) TerminateProcess(m_process, 0);
        return;
    }
    // The renderer ends by itself once it sees the channel close, unless a script keeps its main thread busy:
    // then it is ended after the grace period, away from the caller's thread.
    HANDLE process = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), m_process, GetCurrentProcess(), &process, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        TerminateProcess(m_process, 0);
        return;
    }
    std::thread([process]() {
        if (WaitForSingleObject(process, kExitGraceMs) != WAIT_OBJECT_0) TerminateProcess(process, 0);
        CloseHandle(process);
    }).detach();
}

void RendererHost::Kill() {
    {
        std::lock_guard<std::mutex> l(m_lock);
        m_gone = true;
        m_queue.clear();
    }
    if (m_process) TerminateProcess(m_process, 1);
    if (m_channel) m_channel->Close();
}

bool RendererHost::Connected() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_ready;
}

int RendererHost::TerminationStatus() {
    DWORD code = 0;
    if (m_process) {
        WaitForSingleObject(m_process, 500);
        GetExitCodeProcess(m_process, &code);
    }
    if (code >= 0xC0000000u) return TS_PROCESS_CRASHED;
    if (code == 1) return TS_PROCESS_WAS_KILLED;
    return TS_ABNORMAL_TERMINATION;
}

}  // namespace cef_engine
